/*
 * Turns the conformance suite's XML lists into TestCase records and decides which of them apply to
 * these readers. ReadSuite drives the reading: it loads the master text, gets the catalogue paths
 * from ReadMasterCatalogue in reference order, and passes each file to ReadCatalogue. The master
 * is scanned as plain text because its entities have to be followed by hand, while the catalogues
 * go through the compact parser's SAX events. Reading and parsing failures are reported as
 * CatalogueError, and the first one ends the whole run. ExclusionReason is separate and works on a
 * finished record.
 */
#include "conformance/catalogue.h"

#include <string_view>

#include "compactxml/xml_document.h"
#include "platform/stream.h"

namespace tolvane::conformance {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Keeps the trailing slash so that a relative path can be appended directly: "sun/sun-valid.xml"
// gives "sun/". A path without a slash gives the empty string, which also appends cleanly.
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Removes every comment, so that declarations and references inside them do not count.
std::string WithoutComments(std::string_view text) {
  std::string result;
  size_t from = 0;
  while (true) {
    const size_t open = text.find("<!--", from);
    if (open == std::string_view::npos) break;
    // The search starts behind the four opening characters, so the dashes of <!-- cannot also
    // serve as part of the closing -->.
    const size_t close = text.find("-->", open + 4);
    if (close == std::string_view::npos) throw CatalogueError("unterminated comment");
    result.append(text.substr(from, open - from));
    from = close + 3;
  }
  result.append(text.substr(from));
  return result;
}

struct EntityDeclaration {
  std::string name;
  std::string system_id;
};

// The <!ENTITY name SYSTEM "id"> declarations of an internal subset.
std::vector<EntityDeclaration> EntityDeclarations(std::string_view subset) {
  std::vector<EntityDeclaration> result;
  size_t at = 0;
  while ((at = subset.find("<!ENTITY", at)) != std::string_view::npos) {
    // Skips the eight characters of <!ENTITY.
    size_t p = at + 8;
    auto skip_blanks = [&] {
      while (p < subset.size() && IsBlank(subset[p])) ++p;
    };
    // Reads up to a blank, a quote or >, and returns an empty string if it already stands on one.
    // This and skip_blanks move the same p, so the order of the calls is the grammar.
    auto word = [&] {
      const size_t start = p;
      while (p < subset.size() && !IsBlank(subset[p]) && subset[p] != '>' && subset[p] != '"' &&
             subset[p] != '\'') {
        ++p;
      }
      return std::string(subset.substr(start, p - start));
    };
    skip_blanks();
    EntityDeclaration declaration;
    declaration.name = word();
    skip_blanks();
    // An entity with a literal value, such as a "text", yields an empty word here and is refused.
    // So is a parameter entity, whose % is taken as the name and whose real name then stands where
    // SYSTEM is expected.
    if (word() != "SYSTEM" || declaration.name.empty()) {
      throw CatalogueError("entity declaration without SYSTEM identifier: " +
                           std::string(subset.substr(at, 60)));
    }
    skip_blanks();
    if (p >= subset.size() || (subset[p] != '"' && subset[p] != '\'')) {
      throw CatalogueError("entity " + declaration.name + ": system identifier not quoted");
    }
    const char quote = subset[p];
    const size_t end = subset.find(quote, p + 1);
    if (end == std::string_view::npos) {
      throw CatalogueError("entity " + declaration.name + ": unterminated system identifier");
    }
    declaration.system_id.assign(subset.substr(p + 1, end - p - 1));
    result.push_back(std::move(declaration));
    // Goes on from the closing quote, so the text of the identifier is not searched for further
    // declarations.
    at = end;
  }
  return result;
}

}  // namespace

// Works purely on the text, without touching the file system. For "../a/../../b" it keeps "..",
// adds a, drops a at the next "..", keeps another ".." because only ".." is left to drop, and adds
// b, giving "../../b". A leading slash is lost, so the result is always relative.
std::string NormalizePath(const std::string& path) {
  std::vector<std::string> parts;
  size_t from = 0;
  // Equality is allowed so that the empty piece behind a final slash is visited too; from then
  // becomes size + 1 and the loop ends.
  while (from <= path.size()) {
    size_t slash = path.find('/', from);
    if (slash == std::string::npos) slash = path.size();
    const std::string part = path.substr(from, slash - from);
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else {
        parts.push_back(part);
      }
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    from = slash + 1;
  }
  std::string result;
  for (const std::string& part : parts) {
    if (!result.empty()) result.push_back('/');
    result.append(part);
  }
  return result;
}

std::vector<std::string> ReadMasterCatalogue(const std::string& master_text) {
  // Comments go first, since both the declarations and the references are found by plain text
  // search.
  const std::string text = WithoutComments(master_text);
  const size_t doctype = text.find("<!DOCTYPE");
  if (doctype == std::string::npos) throw CatalogueError("master catalogue has no DOCTYPE");
  const size_t open = text.find('[', doctype);
  const size_t close = open == std::string::npos ? open : text.find("]", open);
  if (close == std::string::npos) throw CatalogueError("master catalogue has no internal subset");
  const std::vector<EntityDeclaration> declarations =
      EntityDeclarations(std::string_view(text).substr(open + 1, close - open - 1));

  std::vector<std::string> catalogues;
  // Starting at the end of the internal subset keeps ampersands inside the declarations from
  // counting as references.
  size_t at = close;
  while ((at = text.find('&', at)) != std::string::npos) {
    const size_t semicolon = text.find(';', at);
    if (semicolon == std::string::npos) break;
    const std::string name = text.substr(at + 1, semicolon - at - 1);
    at = semicolon;
    // Character references such as &#38; name no entity.
    if (name.empty() || name[0] == '#') continue;
    bool found = false;
    // The first declaration of a name wins, as XML prescribes. An entity referred to twice is
    // listed twice, and one never referred to is not listed.
    for (const EntityDeclaration& declaration : declarations) {
      if (declaration.name == name) {
        catalogues.push_back(NormalizePath(declaration.system_id));
        found = true;
        break;
      }
    }
    // The five predefined entities may stand in text; any other name must be declared.
    if (!found && name != "lt" && name != "gt" && name != "amp" && name != "apos" &&
        name != "quot") {
      throw CatalogueError("master catalogue refers to the undeclared entity " + name);
    }
  }
  if (catalogues.empty()) throw CatalogueError("master catalogue names no catalogue");
  return catalogues;
}

std::vector<TestCase> ReadCatalogue(const std::string& catalogue_text,
                                    const std::string& catalogue_path) {
  std::vector<TestCase> tests;
  const std::string folder = FolderOf(catalogue_path);
  // The catalogues are external parsed entities (some with no single root), which the
  // compact document reads in SAX mode as they are.
  compact::XMLDocument document(false);
  // The handler captures this function's locals by reference, which holds because it only runs
  // during the load below.
  document.SetOnParseStartElement([&](compact::XMLDocument&, const std::string&,
                                      const std::string& name, const compact::Strings& attributes) {
    if (name != "TEST") return;
    TestCase test;
    test.catalogue = catalogue_path;
    // The default for an absent ENTITIES attribute, overwritten if one is found.
    test.entities = "none";
    for (int i = 0; i < attributes.Count(); ++i) {
      const std::string key = attributes.GetName(i);
      std::string value = attributes.GetValueFromIndex(i);
      if (key == "ID") {
        test.id = std::move(value);
      } else if (key == "TYPE") {
        test.type = std::move(value);
      } else if (key == "ENTITIES") {
        test.entities = std::move(value);
      } else if (key == "URI") {
        // With folder "sun/", the value "../other/dtd00.xml" becomes "sun/../other/dtd00.xml" and
        // then "other/dtd00.xml".
        test.uri = NormalizePath(folder + value);
      } else if (key == "OUTPUT") {
        test.output = NormalizePath(folder + value);
      } else if (key == "VERSION") {
        test.version = std::move(value);
      } else if (key == "EDITION") {
        test.edition = std::move(value);
      } else if (key == "RECOMMENDATION") {
        test.recommendation = std::move(value);
      }
    }
    // Checked after all attributes are read, since they may come in any order. The exception
    // leaves through the parser's load call.
    if (test.id.empty() || test.type.empty() || test.uri.empty()) {
      throw CatalogueError(catalogue_path + ": TEST without ID, TYPE or URI" +
                           (test.id.empty() ? std::string() : " (" + test.id + ")"));
    }
    tests.push_back(std::move(test));
  });
  try {
    document.LoadFromXML(catalogue_text, true);
  } catch (const CatalogueError&) {
    // CatalogueError is itself a platform::Exception, so without this clause the next one would
    // catch it and put the path in front of a message that already has it.
    throw;
  } catch (const platform::Exception& e) {
    throw CatalogueError(catalogue_path + ": " + e.what());
  }
  return tests;
}

std::vector<TestCase> ReadSuite(const std::string& suite_folder) {
  auto read = [&](const std::string& relative) {
    platform::MemoryStream stream;
    try {
      stream.LoadFromFile(suite_folder + "/" + relative);
    } catch (const platform::Exception& e) {
      throw CatalogueError(e.what());
    }
    // Copied by size, because the stream's memory goes away when this lambda returns.
    return std::string(static_cast<const char*>(stream.Memory()),
                       static_cast<size_t>(stream.Size()));
  };
  std::vector<TestCase> tests;
  for (const std::string& catalogue : ReadMasterCatalogue(read("xmlconf.xml"))) {
    std::vector<TestCase> listed = ReadCatalogue(read(catalogue), catalogue);
    tests.insert(tests.end(), std::make_move_iterator(listed.begin()),
                 std::make_move_iterator(listed.end()));
  }
  return tests;
}

// The order of the checks decides the reason when several apply: "NS1.1" also begins with NS, but
// is reported as XML 1.1 because that test comes first.
std::string ExclusionReason(const TestCase& test) {
  if (test.entities != "none") return "external or parameter entities";
  if (test.version == "1.1" || test.recommendation == "XML1.1" || test.recommendation == "NS1.1") {
    return "XML 1.1";
  }
  if (test.recommendation.rfind("NS", 0) == 0) return "namespaces";
  if (!test.edition.empty()) {
    // A list of editions such as "1 2 3 4": the readers follow the fifth.
    bool fifth = false;
    size_t from = 0;
    while (from < test.edition.size()) {
      size_t end = test.edition.find(' ', from);
      if (end == std::string::npos) end = test.edition.size();
      // Compares the whole piece between blanks, so "3 4 5" matches while an entry such as "15"
      // would not.
      if (test.edition.compare(from, end - from, "5") == 0) fifth = true;
      from = end + 1;
    }
    if (!fifth) return "earlier editions only";
  }
  return std::string();
}

}  // namespace tolvane::conformance
