/*
 * Turns a seed and a row count into an XML data packet: a header with the field list, one ROW
 * element per mark, then the closing tags. MarksGenerator::Next drives it piece by piece; for each
 * row it sets up a RowWriter, which borrows the generator's Random and its two scratch buffers and
 * appends straight to the caller's string. Random values come from that single Random, so the
 * order and number of draws are part of the output: one draw added, dropped or moved changes the
 * bytes that follow. GenerateMarks and RowsForSize are built on the same generator.
 */
#include "genmarks/marks_generator.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <iterator>
#include <string_view>
#include <vector>

namespace tolvane::genmarks {

// ---------------------------------------------------------------------------------------
// Random

namespace {

// Steps x by a constant and returns a scrambled copy, so repeated calls on the same x give a
// sequence. The scrambling is one-to-one, so successive results differ.
uint64_t SplitMix64(uint64_t& x) {
  uint64_t z = (x += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

// k must lie in 1..63; with 0 the right shift would be by 64 bits, which is undefined.
uint64_t RotateLeft(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

}  // namespace

// The xoshiro state must not be all zero, or it would return zero for ever. Four successive
// SplitMix64 results are distinct, so even seed 0 gives a usable state.
Random::Random(uint64_t seed) {
  uint64_t x = seed;
  for (uint64_t& s : state_) s = SplitMix64(x);
}

uint64_t Random::Next() {
  // The result and t are taken from the old state_[1], so both must be computed before the updates
  // below. Those feed each other and can't be reordered either.
  const uint64_t result = RotateLeft(state_[1] * 5, 7) * 9;
  const uint64_t t = state_[1] << 17;
  state_[2] ^= state_[0];
  state_[3] ^= state_[1];
  state_[1] ^= state_[2];
  state_[0] ^= state_[3];
  state_[2] ^= t;
  state_[3] = RotateLeft(state_[3], 45);
  return result;
}

// Uses exactly one Next() whatever the bound. With bound 100, a draw of 2^63 (half the range)
// gives 50.
uint64_t Random::Below(uint64_t bound) {
  // Multiply-high maps the 64 random bits onto [0, bound) without a division and
  // without depending on anything but integer arithmetic.
  return static_cast<uint64_t>((static_cast<unsigned __int128>(Next()) * bound) >> 64);
}

// The + 1 makes high reachable: Between(1, 4) calls Below(4), gets 0..3 and returns 1..4. low must
// not exceed high, and their difference must fit in int64_t.
int64_t Random::Between(int64_t low, int64_t high) {
  return low + static_cast<int64_t>(Below(static_cast<uint64_t>(high - low) + 1));
}

// ---------------------------------------------------------------------------------------
// Word material. Each region of the map has the script its names are written in; a
// share of the marks of every region is written in another script, as in real
// collections that several people fill.

namespace {

// The values index kWords, so both must keep the same order. kCount is the number of scripts and
// has no word list; it must stay last.
enum class Script { kCyrillic, kAccented, kPlainLatin, kCjk, kHangul, kCount };

// The centre around which marks are scattered; MakePoints starts up to 0.5 degree of longitude and
// 0.3 degree of latitude away from it.
struct Region {
  int32_t lon_e7;
  int32_t lat_e7;
  Script script;
};

// Coordinates in units of 1e-7 degree: integer arithmetic keeps every machine on the
// same bits, and a correctly rounded division turns them into doubles.
constexpr Region kRegions[] = {
    {376173000, 557558000, Script::kCyrillic},     // Moscow
    {303351000, 599343000, Script::kCyrillic},     // Saint Petersburg
    {829204000, 550302000, Script::kCyrillic},     // Novosibirsk
    {305234000, 504501000, Script::kCyrillic},     // Kyiv
    {23522000, 488566000, Script::kAccented},      // Paris
    {144378000, 500755000, Script::kAccented},     // Prague
    {199450000, 500647000, Script::kAccented},     // Krakow
    {134050000, 525200000, Script::kAccented},     // Berlin
    {-91393000, 387223000, Script::kAccented},     // Lisbon
    {-466333000, -235505000, Script::kAccented},   // Sao Paulo
    {1396917000, 356895000, Script::kCjk},         // Tokyo
    {1164074000, 399042000, Script::kCjk},         // Beijing
    {1269780000, 375665000, Script::kHangul},      // Seoul
    {-1276000, 515072000, Script::kPlainLatin},    // London
    {-740060000, 407128000, Script::kPlainLatin},  // New York
};

using Words = std::vector<std::string_view>;

// Indexed by Script. Pick chooses by position and list length, so adding, removing or moving a
// word changes the output of existing seeds.
const Words kWords[] = {
    // kCyrillic
    {"Москва",     "улица",   "Лесная",   "дом",       "озеро",    "Северный", "мост",
     "церковь",    "Святого", "Николая",  "рынок",     "площадь",  "Победы",   "станция",
     "кафе",       "родник",  "гора",     "поляна",    "Старый",   "парк",     "берёза",
     "Ёлкино",     "школа",   "музей",    "вокзал",    "переулок", "Дворец",   "культуры",
     "набережная", "река",    "Волга",    "хутор",     "ручей",    "перевал",  "стоянка",
     "усадьба",    "Щукино",  "Жуковка",  "часовня",   "кладбище", "источник", "пристань",
     "маяк",       "Заречье", "Троицкий", "монастырь", "бор",      "пруд"},
    // kAccented
    {"Café",       "Église",     "Saint-Étienne", "Straße",    "Müllerweg", "Brücke",
     "Žižkov",     "náměstí",    "Łódź",          "Kraków",    "São",       "João",
     "Château",    "Förde",      "Åre",           "Ørsted",    "Göteborg",  "Señora",
     "Plaça",      "Besançon",   "Gießen",        "Hôtel",     "rivière",   "forêt",
     "Dvořák",     "Český",      "Krumlov",       "Wrocław",   "Gdańsk",    "Coração",
     "Belém",      "Größe",      "Zürich",        "Malmö",     "Ærø",       "Plzeň",
     "Brno",       "Avenida",    "Liberdade",     "Mosteiro",  "Jerónimos", "Notre-Dame",
     "Sacré-Cœur", "Montmartre", "Köln",          "Düsseldorf"},
    // kPlainLatin
    {"Old",   "Mill",   "Bridge", "Street", "Park",   "Church",  "Station", "Market", "Hill",
     "Lake",  "North",  "South",  "River",  "Tower",  "Gate",    "Harbour", "Abbey",  "Castle",
     "Green", "Lane",   "Road",   "Square", "Museum", "Library", "Garden",  "Pier",   "View",
     "Point", "Spring", "Valley", "Forest", "Camp",   "Trail",   "Head",    "Cross",  "Manor"},
    // kCjk
    {"東京",   "駅",     "公園", "寺",   "神社",   "北京",   "上海",   "大学", "図書館", "富士山",
     "渋谷",   "銀座",   "桜",   "川",   "橋",     "山",     "中央",   "市場", "病院",   "故宫",
     "天安门", "胡同",   "长城", "温泉", "展望台", "商店街", "美術館", "城",   "港",     "湖",
     "森林",   "交差点", "広場", "餐厅", "茶館",   "東口",   "西口",   "北門", "南門",   "旧道"},
    // kHangul
    {"서울", "한강", "공원",   "역",     "시장", "궁",   "경복궁", "남산", "타워", "다리",
     "산",   "절",   "박물관", "도서관", "광장", "카페", "식당",   "학교", "호수", "해변"},
};

// Picture names: mostly the icons of the application, some photographs.
const Words kPictures = {"pin_red.png",    "pin_blue.png", "pin_green.png", "flag_green.png",
                         "church.png",     "cafe.png",     "fuel.png",      "camp.png",
                         "peak.png",       "parking.png",  "museum.png",    "icons/музей.png",
                         "icons/café.png", "shop.png",     "spring.png",    "bridge.png"};

const Words kLinkWords = {"подробнее", "more",   "plus d'informations",
                          "詳細",      "자세히", "Wikipedia",
                          "фото",      "Foto",   "map"};

// Each unit brings its own leading space because it is appended directly after the number, as in
// "250 km".
const Words kUnits = {" м", " km", " m", " км", " 米", " m²", " ha"};

const Words kEmoji = {"⛪", "🏔", "🌲", "☕", "⚓", "🏰", "🚉", "⛲"};

// Signed 32-bit values as they go into the file: the negative ones have the top byte set, so
// -65536 is 0xFFFF0000, while 255 is 0x000000FF.
constexpr int32_t kColors[] = {255,       65280,  16711680, 65535,     16776960,
                               8421504,   0,      16777215, -16776961, -65536,
                               -16744448, -23296, -8355712, 32768,     12632256};
// The largest value here equals the smallest of kScales2, so a row's Scale1 never exceeds its
// Scale2 although the two are picked independently.
constexpr int32_t kScales1[] = {0, 500, 1000, 2000, 5000, 10000, 25000, 50000, 100000};
constexpr int32_t kScales2[] = {100000, 250000, 500000, 1000000, 5000000, 10000000, 50000000};

template <typename T, size_t N>
const T& Pick(Random& random, const T (&items)[N]) {
  return items[random.Below(N)];
}

// The list must not be empty: Below(0) returns 0, and words[0] would then be read out of range.
std::string_view Pick(Random& random, const Words& words) {
  return words[random.Below(words.size())];
}

void AppendInt(std::string& out, int64_t value) {
  // The longest int64_t text has 20 characters with its sign, so the conversion can't run out of
  // room and the error code needs no check.
  char buffer[24];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

// Shortest text that reads back as the same double; no locale is involved, so the
// separator is always ".".
void AppendDouble(std::string& out, double value) {
  // Ample for degrees, which AddPoint limits to 180 in magnitude and which carry at most seven
  // decimals. Fixed notation writes out the digits of a large double, so a value of, say, 1e300
  // would not fit.
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  out.append(buffer, result.ptr);
}

// Both operands are exact as doubles, so there is a single rounding: 376173000 becomes the double
// nearest 37.6173. Multiplying by 1e-7 would round twice, since that constant has no exact double,
// and could yield longer texts.
double Degrees(int64_t e7) { return static_cast<double>(e7) / 1e7; }

// Attribute value text as a client dataset writes it: the markup characters and the
// line breaks as references, everything else as raw UTF-8.
void AppendEscaped(std::string& out, std::string_view text) {
  // Start of the text not copied yet. Ordinary characters only extend the run, which is copied in
  // one go before the next replacement: for "a & b" the loop appends "a " and "&amp;", sets run to
  // 3, and the final append adds " b". Testing single bytes is enough, because the bytes of
  // multi-byte UTF-8 characters are all above 0x7F.
  size_t run = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char* replacement;
    switch (text[i]) {
      case '&':
        replacement = "&amp;";
        break;
      case '<':
        replacement = "&lt;";
        break;
      case '>':
        replacement = "&gt;";
        break;
      case '"':
        replacement = "&quot;";
        break;
      // An XML parser turns raw line breaks and tabs in an attribute value into spaces; as
      // character references they survive reading.
      case '\r':
        replacement = "&#13;";
        break;
      case '\n':
        replacement = "&#10;";
        break;
      case '\t':
        replacement = "&#9;";
        break;
      default:
        // Continues the for loop, skipping the appends below, so the character stays in the
        // current run.
        continue;
    }
    out.append(text.data() + run, i - run);
    out.append(replacement);
    run = i + 1;
  }
  out.append(text.data() + run, text.size() - run);
}

constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Three bytes become four characters, and a rest of one or two bytes is padded with '='. A point
// takes 16 bytes, so a single-point mark gives five full groups plus one byte: 24 characters
// ending in "==".
void AppendBase64(std::string& out, std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t n = bytes.size();
  size_t i = 0;
  // Written as i + 3 <= n because n - 3 would wrap around for inputs shorter than three bytes.
  for (; i + 3 <= n; i += 3) {
    const uint32_t v = (uint32_t{p[i]} << 16) | (uint32_t{p[i + 1]} << 8) | p[i + 2];
    const char quad[4] = {kBase64Alphabet[v >> 18], kBase64Alphabet[(v >> 12) & 63],
                          kBase64Alphabet[(v >> 6) & 63], kBase64Alphabet[v & 63]};
    out.append(quad, 4);
  }
  if (n - i == 1) {
    // The missing low bits count as zero: the single byte "M" (0x4D) gives indexes 19 and 16,
    // hence "TQ==".
    const uint32_t v = uint32_t{p[i]} << 16;
    const char quad[4] = {kBase64Alphabet[v >> 18], kBase64Alphabet[(v >> 12) & 63], '=', '='};
    out.append(quad, 4);
  } else if (n - i == 2) {
    // Sixteen bits fill three characters, the last with two zero bits: "Ma" gives "TWE=".
    const uint32_t v = (uint32_t{p[i]} << 16) | (uint32_t{p[i + 1]} << 8);
    const char quad[4] = {kBase64Alphabet[v >> 18], kBase64Alphabet[(v >> 12) & 63],
                          kBase64Alphabet[(v >> 6) & 63], '='};
    out.append(quad, 4);
  }
}

// Little-endian IEEE bytes, whatever the byte order of the machine that writes them.
void AppendDoubleBytes(std::string& out, double value) {
  // Shifting the integer image picks the bytes by value rather than by memory position; 1.0 is
  // written as six zero bytes, then F0 3F.
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  char bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>((bits >> (8 * i)) & 0xFF);
  out.append(bytes, 8);
}

// Bounds of a mark's points in units of 1e-7 degree, both ends included.
struct Box {
  int64_t lon_min, lon_max, lat_min, lat_max;
};

// Writes one ROW element. The buffers belong to the generator, so their capacity carries over from
// row to row, while name_ starts empty with each new writer.
class RowWriter {
 public:
  RowWriter(Random& random, std::string& text, std::string& points)
      : random_(random), text_(text), points_(points) {}

  void Write(std::string& out, int64_t id) {
    const Region& region = Pick(random_, kRegions);
    // One mark in six is written in a script other than its region's.
    Script script = region.script;
    // The draw covers all five scripts and can return the region's own, so about 13 rows in 100
    // really switch (16% times 4/5).
    if (random_.Percent(16)) script = static_cast<Script>(random_.Below(size_t(Script::kCount)));

    out.append("<ROW id=\"");
    AppendInt(out, id);
    out.append(random_.Percent(92) ? "\" Visible=\"True\" name=\""
                                   : "\" Visible=\"False\" name=\"");
    text_.clear();
    MakeName(script, text_);
    // The description may quote the name, but it is built in the same text_ buffer, so the
    // unescaped name is saved before the buffer is cleared.
    name_ = text_;
    AppendEscaped(out, text_);
    out.append("\" categoryid=\"");
    // Few categories hold most marks.
    AppendInt(out, random_.Percent(70) ? random_.Between(1, 8) : random_.Between(9, 48));
    out.append("\" descr=\"");
    text_.clear();
    MakeDescription(script, id, text_);
    AppendEscaped(out, text_);

    points_.clear();
    // All points are made before the bounds are written: the box is known only after the last
    // point, yet its attributes precede LonLatArr in the row.
    const Box box = MakePoints(region);
    out.append("\" LonL=\"");
    AppendDouble(out, Degrees(box.lon_min));
    out.append("\" LatT=\"");
    AppendDouble(out, Degrees(box.lat_max));
    out.append("\" LonR=\"");
    AppendDouble(out, Degrees(box.lon_max));
    out.append("\" LatB=\"");
    AppendDouble(out, Degrees(box.lat_min));
    out.append("\" PicName=\"");
    // 12% of the rows keep an empty PicName; of the rest, 15% name a numbered photo and the others
    // come from kPictures.
    if (!random_.Percent(12)) {
      if (random_.Percent(15)) {
        out.append("photo/IMG_");
        AppendInt(out, random_.Between(1000, 9999));
        out.append(".JPG");
      } else {
        AppendEscaped(out, Pick(random_, kPictures));
      }
    }
    out.append("\" LonLatArr=\"");
    AppendBase64(out, points_);
    out.append("\" Color1=\"");
    AppendInt(out, Color());
    out.append("\" Color2=\"");
    AppendInt(out, Color());
    const int32_t scale1 = Pick(random_, kScales1);
    out.append("\" Scale1=\"");
    AppendInt(out, scale1);
    out.append("\" Scale2=\"");
    AppendInt(out, Pick(random_, kScales2));
    out.append("\"/>\n");
  }

 private:
  // 70% of the colours come from the table, 9% (30% of the remaining 30%) are negative with the
  // top byte set, and 21% lie in 0..16777215.
  int64_t Color() {
    if (random_.Percent(70)) return Pick(random_, kColors);
    // An opaque ARGB colour, negative as a signed 32-bit number.
    if (random_.Percent(30)) return static_cast<int32_t>(0xFF000000u | random_.Below(1u << 24));
    return static_cast<int64_t>(random_.Below(1u << 24));
  }

  void AppendWord(Script script, std::string& out) {
    out.append(Pick(random_, kWords[static_cast<size_t>(script)]));
  }

  // Words of the kCjk list are joined without spaces; the Hangul list keeps them. MakeSentence
  // also chooses its comma by this.
  bool Spaced(Script script) const { return script != Script::kCjk; }

  void MakeName(Script script, std::string& out) {
    const int words = static_cast<int>(random_.Between(1, 4));
    // One draw selects at most one decoration: 0-5 quotes, 6-13 "&" and another word, 14-23 a
    // number, 24-26 an emoji, 27-29 a fixed suffix, and 30-99 nothing. It is drawn before the
    // words because the opening quote has to precede them. A Cyrillic name with 15 drawn can read
    // "улица Лесная № 42".
    const int decoration = static_cast<int>(random_.Below(100));
    if (decoration < 6) out.append(script == Script::kCyrillic ? "«" : "\"");
    for (int i = 0; i < words; ++i) {
      if (i > 0 && Spaced(script)) out.push_back(' ');
      AppendWord(script, out);
    }
    if (decoration < 6) out.append(script == Script::kCyrillic ? "»" : "\"");
    if (decoration >= 6 && decoration < 14) {
      out.append(" & ");
      AppendWord(script, out);
    } else if (decoration >= 14 && decoration < 24) {
      out.append(script == Script::kCyrillic ? " № " : " #");
      AppendInt(out, random_.Between(1, 250));
    } else if (decoration >= 24 && decoration < 27) {
      out.push_back(' ');
      out.append(Pick(random_, kEmoji));
    } else if (decoration >= 27 && decoration < 30) {
      out.append(" (St. John's)");
    }
  }

  void MakeSentence(Script script, std::string& out) {
    const int words = static_cast<int>(random_.Between(4, 14));
    for (int i = 0; i < words; ++i) {
      if (i > 0 && Spaced(script)) out.push_back(' ');
      // 0-7 gives a measurement instead of a word, 8-13 a word with a comma, the rest a bare word.
      // The test on i keeps a comma from landing right before the tail or the full stop.
      const uint64_t kind = random_.Below(100);
      if (kind < 8) {
        AppendInt(out, random_.Between(1, 4800));
        out.append(Pick(random_, kUnits));
      } else {
        AppendWord(script, out);
        if (kind < 14 && i + 1 < words) out.append(Spaced(script) ? "," : "、");
      }
    }
    // 16 sentences in 100 get an extra: a temperature, opening hours or a phone number. The "<" in
    // the first is plain text here and becomes "&lt;" when Write escapes the description.
    const uint64_t tail = random_.Below(100);
    if (tail < 6) {
      out.append(" (t < 5 °C)");
    } else if (tail < 12) {
      out.append(" 9:00–18:00");
    } else if (tail < 16) {
      out.append(" Tel.: +7 (495) ");
      AppendInt(out, random_.Between(100, 999));
      out.push_back('-');
      AppendInt(out, random_.Between(10, 99));
    }
    out.append(script == Script::kCjk ? "。" : ".");
  }

  // Splits the marks into 15% without text, 30% plain text and 55% HTML. It reads name_, so Write
  // must have made the name first. The text is left unescaped; Write escapes it once as a whole.
  void MakeDescription(Script script, int64_t id, std::string& out) {
    const uint64_t kind = random_.Below(100);
    if (kind < 15) return;  // no description
    if (kind < 45) {
      // Plain text with line breaks, as typed into a memo field.
      const int lines = static_cast<int>(random_.Between(1, 4));
      for (int i = 0; i < lines; ++i) {
        // Usually one line break, in 15% of the cases two, which leaves an empty line.
        if (i > 0) out.append(random_.Percent(85) ? "\r\n" : "\r\n\r\n");
        if (random_.Percent(5)) out.push_back('\t');
        MakeSentence(script, out);
      }
      return;
    }
    // HTML, as pasted from a web page or written by an editor.
    out.append("<b>");
    out.append(name_);
    out.append("</b><br>\r\n");
    const int paragraphs = static_cast<int>(random_.Between(1, 3));
    for (int i = 0; i < paragraphs; ++i) {
      out.append("<p>");
      MakeSentence(script, out);
      if (random_.Percent(40)) {
        out.append(" <i>");
        MakeSentence(script, out);
        out.append("</i>");
      }
      out.append("</p>\r\n");
    }
    if (random_.Percent(30)) {
      out.append("<ul>\r\n");
      const int items = static_cast<int>(random_.Between(2, 5));
      for (int i = 0; i < items; ++i) {
        out.append("  <li>");
        AppendWord(script, out);
        out.append(": ");
        AppendInt(out, random_.Between(1, 999));
        out.append("</li>\r\n");
      }
      out.append("</ul>\r\n");
    }
    if (random_.Percent(20)) {
      static constexpr char kHex[] = "0123456789abcdef";
      out.append("<font color=\"#");
      for (int i = 0; i < 6; ++i) out.push_back(kHex[random_.Below(16)]);
      out.append("\">");
      AppendWord(script, out);
      out.append("</font>\r\n");
    }
    if (random_.Percent(50)) {
      out.append("<a href=\"https://maps.example.org/mark?id=");
      AppendInt(out, id);
      // Already escaped for HTML inside the link; Write then escapes the XML attribute, so the
      // file holds "&amp;amp;z=" and a reader gets "&amp;z=" back.
      out.append("&amp;z=");
      AppendInt(out, random_.Between(3, 18));
      out.append("&amp;lang=");
      out.append(script == Script::kCyrillic ? "ru" : script == Script::kCjk ? "ja" : "en");
      out.append("\" target=\"_blank\">");
      out.append(Pick(random_, kLinkWords));
      out.append("</a>");
    }
    if (random_.Percent(15)) {
      out.append("<img src=\"photo/IMG_");
      AppendInt(out, random_.Between(1000, 9999));
      out.append(".JPG\" width=\"");
      AppendInt(out, random_.Between(100, 640));
      out.append("\" height=\"");
      AppendInt(out, random_.Between(80, 480));
      out.append("\"/>");
    }
  }

  // Limits the position to 180 degrees of longitude and 85 of latitude either way before using it,
  // so the box bounds exactly the stored points. Each point is two doubles, longitude first. The
  // arguments are copies: a walk's own position is not clamped.
  void AddPoint(Box& box, int64_t lon, int64_t lat) {
    lon = std::clamp<int64_t>(lon, -1800000000, 1800000000);
    lat = std::clamp<int64_t>(lat, -850000000, 850000000);
    box.lon_min = std::min(box.lon_min, lon);
    box.lon_max = std::max(box.lon_max, lon);
    box.lat_min = std::min(box.lat_min, lat);
    box.lat_max = std::max(box.lat_max, lat);
    AppendDoubleBytes(points_, Degrees(lon));
    AppendDoubleBytes(points_, Degrees(lat));
  }

  // Most marks are single points; some are tracks (a random walk with momentum) and
  // closed polygons, a few of them with thousands of points.
  Box MakePoints(const Region& region) {
    // Starts inside out so that the first AddPoint sets all four bounds. Every branch below adds
    // at least one point, so these extremes never reach the file.
    Box box{INT64_MAX, INT64_MIN, INT64_MAX, INT64_MIN};
    int64_t lon = region.lon_e7 + random_.Between(-5000000, 5000000);
    int64_t lat = region.lat_e7 + random_.Between(-3000000, 3000000);
    // In thousandths: 880 single points, 35 polygons, 70 tracks of 2-60 points, 12 of 200-1500 and
    // 3 of 1500-8000.
    const uint64_t kind = random_.Below(1000);
    if (kind < 880) {
      AddPoint(box, lon, lat);
      return box;
    }
    if (kind < 915) {
      // A polygon: a jittered square ring around the start point, closed.
      const int64_t count = random_.Between(8, 240);
      // Half the side of the square, 0.0002 to 0.02 degree; the perimeter is four sides of 2 *
      // radius.
      const int64_t radius = random_.Between(2000, 200000);
      const int64_t perimeter = 8 * radius;
      int64_t first_lon = 0, first_lat = 0;
      for (int64_t i = 0; i < count; ++i) {
        // Distance walked along the ring to point i. Multiplying first spreads the points evenly,
        // and i < count keeps side within 0..3. With radius 2000 and count 8, point 3 has s =
        // 6000, so side 1, offset 2000, and lies at (2000, 0) before the jitter.
        const int64_t s = i * perimeter / count;
        const int64_t side = s / (2 * radius), offset = s % (2 * radius);
        int64_t x, y;
        switch (side) {
          case 0:
            x = -radius + offset;
            y = -radius;
            break;
          case 1:
            x = radius;
            y = -radius + offset;
            break;
          case 2:
            x = radius - offset;
            y = radius;
            break;
          default:
            x = -radius;
            y = radius - offset;
            break;
        }
        x += random_.Between(-radius / 10, radius / 10);
        y += random_.Between(-radius / 10, radius / 10);
        // Kept with its jitter, which can't be drawn again. Repeating this point at the end closes
        // the ring exactly, so a polygon stores count + 1 points.
        if (i == 0) first_lon = lon + x, first_lat = lat + y;
        AddPoint(box, lon + x, lat + y);
      }
      AddPoint(box, first_lon, first_lat);
      return box;
    }
    int64_t count;
    if (kind < 985) {
      count = random_.Between(2, 60);
    } else if (kind < 997) {
      count = random_.Between(200, 1500);
    } else {
      count = random_.Between(1500, 8000);
    }
    // The velocity per step. Two declarators in one statement are evaluated left to right, so the
    // order of the draws is fixed.
    int64_t vlon = random_.Between(-1500, 1500), vlat = random_.Between(-1500, 1500);
    for (int64_t i = 0; i < count; ++i) {
      // Stored before moving, so a track begins at the start point. The move after the last point
      // goes unused, but its draws still advance the generator.
      AddPoint(box, lon, lat);
      // The velocity changes by at most 300 per step and is capped at 3000, so the track bends
      // gradually and neighbouring points lie at most 0.0003 degree apart on each axis.
      vlon = std::clamp<int64_t>(vlon + random_.Between(-300, 300), -3000, 3000);
      vlat = std::clamp<int64_t>(vlat + random_.Between(-300, 300), -3000, 3000);
      lon += vlon;
      lat += vlat;
    }
    return box;
  }

  Random& random_;
  std::string& text_;
  std::string& points_;
  std::string name_;
};

// rest is copied into the FIELD element verbatim, so it must already be valid attribute text with
// its own quotes.
struct FieldDef {
  const char* name;
  const char* rest;
};

// The columns in the order of the row attributes.
constexpr FieldDef kFields[] = {
    {"id", "fieldtype=\"i4\" readonly=\"true\" SUBTYPE=\"Autoinc\""},
    {"Visible", "fieldtype=\"boolean\""},
    {"name", "fieldtype=\"string\" WIDTH=\"255\""},
    {"categoryid", "fieldtype=\"i4\""},
    {"descr", "fieldtype=\"bin.hex\" SUBTYPE=\"Text\""},
    {"LonL", "fieldtype=\"r8\""},
    {"LatT", "fieldtype=\"r8\""},
    {"LonR", "fieldtype=\"r8\""},
    {"LatB", "fieldtype=\"r8\""},
    {"PicName", "fieldtype=\"string\" WIDTH=\"255\""},
    {"LonLatArr", "fieldtype=\"bin.hex\" SUBTYPE=\"Binary\""},
    {"Color1", "fieldtype=\"i4\""},
    {"Color2", "fieldtype=\"i4\""},
    {"Scale1", "fieldtype=\"i4\""},
    {"Scale2", "fieldtype=\"i4\""},
};

constexpr std::string_view kTail = "</ROWDATA></DATAPACKET>\n";

}  // namespace

// ---------------------------------------------------------------------------------------
// MarksGenerator

MarksGenerator::MarksGenerator(const MarksSettings& settings)
    : settings_(settings), random_(settings.seed) {
  // Next finishes when the rows written equal this count; a negative count would never be reached
  // and Next would return true for ever.
  if (settings_.rows < 0) settings_.rows = 0;
}

void MarksGenerator::AppendHeader(std::string& out) {
  out.append(
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS>\n");
  for (const FieldDef& field : kFields) {
    out.append("  <FIELD attrname=\"");
    out.append(field.name);
    out.append("\" ");
    out.append(field.rest);
    out.append("/>\n");
  }
  out.append("</FIELDS><PARAMS AUTOINCVALUE=\"");
  // Ids run from 1 to rows, so this is the next free one, 31401 for 31400 rows. The header comes
  // first, so the row count must be fixed before any row is made.
  AppendInt(out, settings_.rows + 1);
  out.append("\"/></METADATA>\n<ROWDATA>\n");
}

void MarksGenerator::AppendRow(std::string& out) {
  RowWriter writer(random_, text_, points_);
  writer.Write(out, rows_written_ + 1);
  ++rows_written_;
}

// Stops only between rows, so a piece can exceed min_bytes by part of a row. Growth is measured
// from the size out had on entry, and the header counts towards it. min_bytes must be above 0, or
// no row would ever be added. Its value affects only where the pieces are cut, not the bytes,
// since draws happen only inside rows.
bool MarksGenerator::Next(std::string& out, size_t min_bytes) {
  if (finished_) return false;
  const size_t start = out.size();
  if (!header_written_) {
    AppendHeader(out);
    header_written_ = true;
  }
  while (rows_written_ < settings_.rows && out.size() - start < min_bytes) AppendRow(out);
  // Tested in the same call that writes the last row, so the closing tags never need a piece of
  // their own. With zero rows the first call yields header and tail together.
  if (rows_written_ == settings_.rows) {
    out.append(kTail);
    finished_ = true;
  }
  return true;
}

std::string GenerateMarks(const MarksSettings& settings) {
  MarksGenerator generator(settings);
  std::string out;
  // The limit is never reached, so the first call produces everything and the second returns
  // false.
  while (generator.Next(out, SIZE_MAX)) {
  }
  return out;
}

// The packet without rows gives the fixed size, and the difference to the sample gives the average
// row. If, say, the fixed part were 1000 bytes and a row 1250, a target of 1001000 would give 800
// rows. The result is rounded to the nearest row and is at least 1, also for targets smaller than
// the fixed part. Every call generates the whole sample.
int64_t RowsForSize(int64_t target_bytes, uint64_t seed) {
  constexpr int64_t kSampleRows = 4000;
  const std::string empty = GenerateMarks({0, seed});
  const std::string sample = GenerateMarks({kSampleRows, seed});
  const double per_row = static_cast<double>(sample.size() - empty.size()) / kSampleRows;
  const double rows =
      static_cast<double>(target_bytes - static_cast<int64_t>(empty.size())) / per_row;
  return rows < 1 ? 1 : static_cast<int64_t>(rows + 0.5);
}

}  // namespace tolvane::genmarks
