// Allocation failure, as expat and pugixml test it: a load is run again and again, the
// N-th allocation failing in run N, until a run makes fewer than N allocations. Every run
// must either succeed or fail with std::bad_alloc (the engine: its out-of-memory status
// and message), the object it loaded into must show the old content or nothing (never a
// part of the new document), and a later load into it must give the whole document. Leaks
// are caught by LeakSanitizer in the sanitizer build.
//
// The readers of both families allocate through the global operator new, which this test
// replaces; the dataset engine allocates through its own table, which the test routes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "compactxml/xml_document.h"
#include "compactxml/xml_node.h"
#include "dataset/engine/engine_abi.h"
#include "dataset/engine/memory.h"
#include "platform/stream.h"
#include "tokenizer/pdom/xml_document.h"
#include "tokenizer/pdom/xml_node.h"
#include "tokenizer/reader/sax_parser.h"

namespace {

// Allocations counted while armed; the one numbered fail_at fails.
struct Faults {
  bool armed = false;
  long count = 0;
  long fail_at = 0;
  bool failed = false;  // whether the failing allocation was reached
  bool from_then_on = false;  // every allocation after fail_at fails too
};
Faults faults;

bool FailNow() {
  if (!faults.armed) return false;
  ++faults.count;
  if (faults.count < faults.fail_at || (faults.count > faults.fail_at && !faults.from_then_on)) {
    return false;
  }
  faults.failed = true;
  return true;
}

void* Allocate(std::size_t size) {
  if (FailNow()) return nullptr;
  return std::malloc(size ? size : 1);
}

void* AllocateAligned(std::size_t size, std::align_val_t alignment) {
  if (FailNow()) return nullptr;
  const std::size_t a = static_cast<std::size_t>(alignment);
  return std::aligned_alloc(a, (size + a - 1) / a * a);
}

}  // namespace

void* operator new(std::size_t size) {
  if (void* p = Allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  if (void* p = Allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new(std::size_t size, std::align_val_t a) {
  if (void* p = AllocateAligned(size, a)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t a) {
  if (void* p = AllocateAligned(size, a)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

namespace tolvane::robustness {
namespace {

// Small, with every construct the readers build something for.
constexpr char kDocument[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE r [<!ENTITY e \"entity text\">]>\n"
    "<!-- head -->\n"
    "<r a=\"1\" b=\"two &amp; three\">text &e; &#233;<c x=\"y\"/><![CDATA[<raw>]]>"
    "<?pi data?><d><e f=\"g\">deep</e></d>tail</r>\n";
constexpr char kOther[] = "<old><kept attr=\"v\">old text</kept></old>";

// Runs load with the N-th allocation failing, for N = 1, 2, ... until a run needs fewer
// allocations. check gets whether the run succeeded, and is called after every run with
// the allocator disarmed again.
// With from_then_on, every allocation from the N-th on fails.
void ForEveryFailurePoint(const std::function<bool()>& load,
                          const std::function<void(bool ok, long n)>& check,
                          bool from_then_on = false) {
  for (long n = 1;; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n) + (from_then_on ? " on fails" : " fails"));
    faults = Faults{true, 0, n, false, from_then_on};
    bool ok = false;
    try {
      ok = load();
    } catch (const std::bad_alloc&) {
      ok = false;
      EXPECT_TRUE(faults.failed) << "std::bad_alloc without a failed allocation";
    } catch (const std::exception& e) {
      // Anything else hides the cause (a parse error for memory that ran out).
      ok = false;
      ADD_FAILURE() << "the failed allocation surfaces as: " << e.what();
    }
    const bool reached = faults.failed;
    faults.armed = false;
    if (!reached) {
      EXPECT_TRUE(ok) << "the load fails although no allocation did";
    }
    check(ok, n);
    if (!reached || ::testing::Test::HasFatalFailure() || n > 200000) {
      ::testing::Test::RecordProperty("failure_points", static_cast<int>(n - 1));
      return;
    }
  }
}

// Element names, attributes and texts in document order.
std::vector<std::u16string> DescribePdom(const pdom::XMLNode* root) {
  std::vector<std::u16string> out;
  std::vector<const pdom::XMLNode*> stack{root};
  while (!stack.empty()) {
    const pdom::XMLNode* node = stack.back();
    stack.pop_back();
    const text::XMLNodeType type = node->NodeType();
    std::u16string line(1, char16_t(u'0' + static_cast<int>(type)));
    if (type == text::XMLNodeType::kElement) line += node->NodeName();
    if (type == text::XMLNodeType::kText || type == text::XMLNodeType::kCData ||
        type == text::XMLNodeType::kComment) {
      line += node->NodeValue();
    }
    out.push_back(line);
    for (const auto* a = node->FirstAttribute(); a; a = a->NextSibling()) {
      out.push_back(a->NodeName() + u"=" + a->NodeValue());
    }
    std::vector<const pdom::XMLNode*> children;
    for (const auto* c = node->FirstChild(); c; c = c->NextSibling()) children.push_back(c);
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(*it);
  }
  return out;
}

// The tree as the document saves it; a document loaded in SAX mode keeps none.
// A document whose load failed may be left inactive, which saves as nothing.
std::string DescribeCompact(compact::XMLDocument& doc, bool sax_mode) {
  if (sax_mode) return "";
  std::string saved;
  try {
    doc.SaveToXML(saved);
  } catch (const compact::XMLDocError& e) {
    return std::string("inactive: ") + e.what();
  }
  return saved;
}

// The compact document skips a DOCTYPE and knows only the predefined entities.
constexpr char kCompactDocument[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!-- head -->\n"
    "<r a=\"1\" b=\"two &amp; three\">text &lt; &#233;<c x=\"y\"/><![CDATA[<raw>]]>"
    "<?pi data?><d><e f=\"g\">deep</e></d>tail</r>\n";

TEST(AllocationFailure, SaxParser) {
  std::vector<std::u16string> expected;
  auto parse = [](std::vector<std::u16string>& events) {
    xml::SAXParser parser;
    parser.SetOnStartElement(
        [&](xml::SAXParser&, const std::u16string& name, xml::SAXAttributes& attributes) {
          events.push_back(u"<" + name);
          for (int32_t i = 0; i < attributes.Count(); ++i) {
            events.push_back(attributes.GetAttributeItem(i)->AttrName() + u"=" +
                             attributes.GetAttributeItem(i)->AttrValue());
          }
        });
    parser.SetOnEndElement(
        [&](xml::SAXParser&, const std::u16string& name) { events.push_back(u"/" + name); });
    parser.SetOnCharacters(
        [&](xml::SAXParser&, const std::u16string& text) { events.push_back(u"'" + text); });
    return parser.ParseBuffer(kDocument, sizeof kDocument - 1);
  };
  ASSERT_TRUE(parse(expected));
  std::vector<std::u16string> events;
  ForEveryFailurePoint(
      [&] {
        events.clear();
        return parse(events);
      },
      [&](bool ok, long) {
        if (ok) {
          EXPECT_EQ(events, expected);
        } else {
          // The events that came are the first events of the document.
          ASSERT_LE(events.size(), expected.size());
          for (size_t i = 0; i < events.size(); ++i) EXPECT_EQ(events[i], expected[i]);
        }
      });
}

// The document makes what its empty state needs before it frees the old tree, and takes a
// half-built tree away when memory runs out, so a failed load leaves the old tree or the
// empty document, always with its document node.
TEST(AllocationFailure, PooledDom) {
  // The entities a document takes over from its reader at the end of a load, as key=value.
  auto entities = [](pdom::XMLDocument& document) {
    std::u16string all;
    const xml::XMLReaderEntityList& list = document.ReaderSettings().EntityList();
    for (int32_t i = 0; i < list.Count(); ++i) {
      all += list.GetName(i) + u"=" + list.GetValue(i) + u";";
    }
    return all;
  };
  pdom::XMLDocument reference;
  ASSERT_TRUE(reference.LoadFromXML_UTF8(kDocument));
  const std::vector<std::u16string> expected = DescribePdom(reference.Node());
  const std::u16string expected_entities = entities(reference);
  pdom::XMLDocument old_reference;
  ASSERT_TRUE(old_reference.LoadFromXML_UTF8(kOther));
  const std::vector<std::u16string> old_tree = DescribePdom(old_reference.Node());
  const std::u16string old_entities = entities(old_reference);
  pdom::XMLDocument empty_reference;
  const std::vector<std::u16string> empty_tree = DescribePdom(empty_reference.Node());
  const std::u16string empty_entities = entities(empty_reference);
  ASSERT_NE(expected_entities, old_entities);  // the document declares one of its own

  std::unique_ptr<pdom::XMLDocument> doc;
  ForEveryFailurePoint(
      [&] {
        doc.reset();  // a document that cannot be made leaves none
        doc = std::make_unique<pdom::XMLDocument>();
        if (!doc->LoadFromXML_UTF8(kOther)) return false;
        return doc->LoadFromXML_UTF8(kDocument);
      },
      [&](bool ok, long) {
        if (!doc) return;  // the document object itself could not be made
        ASSERT_NE(doc->Node(), nullptr) << "the document lost its document node";
        const std::vector<std::u16string> now = DescribePdom(doc->Node());
        const std::u16string now_entities = entities(*doc);
        if (ok) {
          EXPECT_EQ(now, expected);
          EXPECT_EQ(now_entities, expected_entities);
        } else {
          EXPECT_TRUE(now == old_tree || now == empty_tree) << now.size() << " nodes";
          EXPECT_TRUE(now_entities == old_entities || now_entities == empty_entities)
              << now_entities.size() << " code units of entities";
        }
        // The same document object loads the whole document afterwards.
        ASSERT_TRUE(doc->LoadFromXML_UTF8(kDocument));
        EXPECT_EQ(DescribePdom(doc->Node()), expected);
      });
}

// A load into an element keeps the document's string table; memory that runs out while the
// table grows leaves it whole, so that it goes on answering and taking strings.
TEST(AllocationFailure, PooledDomStringTableSurvivesAFailedGrowth) {
  std::string xml = "<r>";
  for (int i = 0; i < 100; ++i) xml += "<e a=\"v" + std::to_string(i) + "\"/>";
  xml += "</r>";
  std::unique_ptr<pdom::XMLDocument> doc;
  ForEveryFailurePoint(
      [&] {
        doc.reset();
        doc = std::make_unique<pdom::XMLDocument>(u"root");
        return doc->DocumentElement()->LoadFromXML_UTF8(xml);
      },
      [&](bool, long) {
        if (!doc) return;
        ASSERT_TRUE(doc->DocumentElement()->LoadFromXML_UTF8(xml));
        EXPECT_GE(doc->IndexOfString(u"v99"), 0);
        EXPECT_EQ(doc->DocumentElement()->FirstChild()->LastChild()->GetAttribute(u"a"), u"v99");
      });
}

void CompactFamily(bool sax_mode) {
  compact::XMLDocument reference;
  reference.LoadFromXML(kCompactDocument, sax_mode);
  const std::string expected = DescribeCompact(reference, sax_mode);
  compact::XMLDocument old_reference;
  old_reference.LoadFromXML(kOther, sax_mode);
  const std::string old_tree = DescribeCompact(old_reference, sax_mode);
  compact::XMLDocument empty_reference;
  const std::string empty_tree = DescribeCompact(empty_reference, sax_mode);

  std::unique_ptr<compact::XMLDocument> doc;
  ForEveryFailurePoint(
      [&] {
        doc.reset();
        doc = std::make_unique<compact::XMLDocument>();
        doc->LoadFromXML(kOther, sax_mode);
        doc->LoadFromXML(kCompactDocument, sax_mode);
        return true;
      },
      [&](bool ok, long) {
        if (!doc) return;  // the document object itself could not be made
        const std::string now = DescribeCompact(*doc, sax_mode);
        if (ok) {
          EXPECT_EQ(now, expected);
        } else {
          EXPECT_TRUE(now == old_tree || now == empty_tree || now.rfind("inactive: ", 0) == 0)
              << now;
        }
        doc->LoadFromXML(kCompactDocument, sax_mode);
        EXPECT_EQ(DescribeCompact(*doc, sax_mode), expected);
      });
}

TEST(AllocationFailure, CompactDom) { CompactFamily(false); }
TEST(AllocationFailure, CompactSax) { CompactFamily(true); }

// Freeing compact nodes runs in destructors and in the cleanup after a failed load, where
// an allocation that fails would end the process: it must not allocate at all, whatever
// the tree holds (a deep chain, long names, packed attributes, attribute nodes with their
// text child, lists of many nodes), and taking a subtree out of the tree must not either.
TEST(AllocationFailure, CompactFreeingTakesNoMemory) {
  std::string xml = "<r a=\"1\" b=\"2\"><first k=\"v\"/><second/>";
  for (int i = 0; i < 3000; ++i) xml += "<a_rather_long_name n=\"x\">t";
  for (int i = 0; i < 3000; ++i) xml += "</a_rather_long_name>";
  xml += "<last/></r>";
  struct {
    const char* desc;
    std::function<void(std::unique_ptr<compact::XMLDocument>&, compact::XMLNode* root)> free;
  } kCases[] = {
      {"the whole document", [](auto& doc, compact::XMLNode*) { doc.reset(); }},
      {"a child list cleared", [](auto&, compact::XMLNode* root) { root->ChildNodes()->Clear(); }},
      {"the deep child deleted", [](auto&, compact::XMLNode* root) { root->ChildNodes()->Delete(2); }},
      {"the deep child extracted, then freed",
       [](auto&, compact::XMLNode* root) { root->ChildNodes()->Extract(2).reset(); }},
      {"the attributes cleared", [](auto&, compact::XMLNode* root) { root->AttributeNodes()->Clear(); }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.desc);
    auto doc = std::make_unique<compact::XMLDocument>();
    doc->LoadFromXML(xml);
    compact::XMLNode* root = doc->DocumentElement();
    ASSERT_NE(root, nullptr);
    ASSERT_EQ(root->ChildNodes()->Count(), 4);
    // Attribute nodes, one of them with its value as a text child.
    root->AttributeNodes()->Nodes(0)->ChildNodes();
    root->ChildNodes()->Nodes(2)->AttributeNodes();
    faults = Faults{true, 0, 1, false};
    c.free(doc, root);
    faults.armed = false;
    EXPECT_FALSE(faults.failed) << "an allocation while freeing";
  }
}

// An edit of a child list under automatic indentation puts indentation texts around the
// node, and a replacement takes the old node out first: when memory runs out on the way,
// the edit raises and the tree is as before, the old node still in its place.
TEST(AllocationFailure, CompactIndentedListEditsChangeNothingWhenTheyFail) {
  struct {
    const char* desc;
    const char* children;  // element names put under the owner before the edit
    bool replace;          // else an insertion
    int at;
  } kCases[] = {
      {"replace the only child", "a", true, 0},
      {"replace one of two", "ab", true, 1},
      {"append to an empty list", "", false, -1},
      {"insert after the leading break of an empty list", "", false, 1},
      {"append to a list of one", "a", false, -1},
      {"insert before the only child", "a", false, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.desc);
    for (const bool from_then_on : {false, true}) {
      std::unique_ptr<compact::XMLDocument> doc;
      compact::XMLNodeList* list = nullptr;
      compact::XMLNode* old = nullptr;
      std::string before;
      ForEveryFailurePoint(
          [&] {
            faults.armed = false;
            doc = std::make_unique<compact::XMLDocument>(true);
            compact::XMLNode* owner = doc->AddChild("r")->AddChild("s");
            for (const char* n = c.children; *n != '\0'; ++n) owner->AddChild(std::string(1, *n));
            // From here on, so that the lists hold just the named children.
            doc->SetOptions({compact::XMLDocOption::kNodeAutoIndent});
            list = owner->ChildNodes();
            before = DescribeCompact(*doc, false);
            std::unique_ptr<compact::XMLNode> fresh = doc->CreateElement("new");
            old = c.replace ? list->Nodes(c.at) : nullptr;
            faults.armed = true;
            std::unique_ptr<compact::XMLNode> out;
            if (c.replace) {
              out = list->ReplaceNode(old, std::move(fresh));
            } else {
              list->Insert(c.at, std::move(fresh));
            }
            faults.armed = false;
            EXPECT_EQ(out.get(), old);
            return true;
          },
          [&](bool ok, long) {
            if (ok) return;
            EXPECT_EQ(DescribeCompact(*doc, false), before);
            if (old != nullptr) {
              EXPECT_EQ(list->IndexOf(old), c.at);
              EXPECT_EQ(old->ParentNode(), list->Owner());
            }
          },
          from_then_on);
    }
  }
}

// The engine's table routed to an allocator that fails at N.
void* EngineAllocate(size_t size) { return FailNow() ? nullptr : std::malloc(size ? size : 1); }
void EngineRelease(void* block) { std::free(block); }
void* EngineAllocateZeroed(size_t count, size_t size) {
  return FailNow() ? nullptr : std::calloc(count ? count : 1, size ? size : 1);
}
void* EngineReallocate(void* block, size_t old_size, size_t new_size) {
  if (FailNow()) return nullptr;
  void* grown = std::realloc(block, new_size ? new_size : 1);
  if (grown && new_size > old_size) {
    std::memset(static_cast<char*>(grown) + old_size, 0, new_size - old_size);
  }
  return grown;
}

TEST(AllocationFailure, DatasetEngine) {
  const std::string packet =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
      "<FIELD attrname=\"id\" fieldtype=\"i4\"/>"
      "<FIELD attrname=\"name\" fieldtype=\"string\" WIDTH=\"40\"/>"
      "<FIELD attrname=\"blob\" fieldtype=\"bin.hex\" SUBTYPE=\"Binary\"/>"
      "</FIELDS><PARAMS AUTOINCVALUE=\"4\"/></METADATA><ROWDATA>"
      "<ROW id=\"1\" name=\"one &amp; only\" blob=\"AAEC\"/><ROW id=\"2\" name=\"\xC3\xA9t\xC3\xA9\"/>"
      "<ROW name=\"three\" id=\"3\"/></ROWDATA></DATAPACKET>\n";
  const std::string old_packet =
      "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS><FIELD attrname=\"x\" fieldtype=\"i2\"/>"
      "</FIELDS><PARAMS/></METADATA><ROWDATA><ROW x=\"7\"/></ROWDATA></DATAPACKET>";
  const TvDsEngineApi* api = tolvane_dsengine_api(TOLVANE_DSENGINE_ABI_VERSION);
  ASSERT_NE(api, nullptr);
  ASSERT_EQ(dataset::engine::LiveBlocks(), 0u);
  const TvDsAllocator failing = {sizeof(TvDsAllocator), EngineAllocate, EngineRelease,
                                 EngineAllocateZeroed, EngineReallocate};
  ASSERT_EQ(api->set_allocator(&failing), kTvDsOk);

  // Each format in turn: the XML packet, and the binary packet the engine saves of it.
  std::string binary;
  {
    TvDsEngine* engine = api->create();
    ASSERT_NE(engine, nullptr);
    ASSERT_EQ(api->load_packet(engine, packet.data(), packet.size(), 0), kTvDsOk);
    ASSERT_EQ(api->save_packet(engine, kTvDsFormatBinary,
                               [](void* context, const void* data, size_t size) {
                                 static_cast<std::string*>(context)->append(
                                     static_cast<const char*>(data), size);
                                 return 0;
                               },
                               &binary),
              kTvDsOk);
    api->destroy(engine);
  }
  // Each format borrowed from the caller, and read into a block the engine takes over (the
  // way the component loads a file).
  struct Way {
    const char* desc;
    const std::string* input;
    bool block;
  } const kWays[] = {
      {"XML packet", &packet, false},
      {"binary packet", &binary, false},
      {"XML packet in a block", &packet, true},
      {"binary packet in a block", &binary, true},
  };
  const auto load = [&](TvDsEngine* engine, const Way& way) -> int32_t {
    if (!way.block) return api->load_packet(engine, way.input->data(), way.input->size(), 0);
    void* block = api->allocate_block(way.input->size());
    if (!block) return kTvDsOutOfMemory;
    std::memcpy(block, way.input->data(), way.input->size());
    return api->load_packet_block(engine, block, way.input->size());
  };
  for (const Way& way : kWays) {
    SCOPED_TRACE(way.desc);
    TvDsEngine* engine = nullptr;
    ForEveryFailurePoint(
        [&] {
          if (engine) api->destroy(engine);
          engine = api->create();
          if (!engine) return false;
          if (api->load_packet(engine, old_packet.data(), old_packet.size(), 0) != kTvDsOk) {
            return false;
          }
          const int32_t status = load(engine, way);
          if (status != kTvDsOk) {
            EXPECT_EQ(status, kTvDsOutOfMemory) << api->error_message(engine);
            EXPECT_STRNE(api->error_message(engine), "");
          }
          return status == kTvDsOk;
        },
        [&](bool ok, long) {
          if (!engine) return;
          if (ok) {
            EXPECT_EQ(api->field_count(engine), 3);
            EXPECT_EQ(api->row_count(engine), 3);
          } else if (api->field_count(engine) != 0) {
            // The old table, whole, or nothing.
            EXPECT_EQ(api->field_count(engine), 1);
            EXPECT_EQ(api->row_count(engine), 1);
          }
          ASSERT_EQ(load(engine, way), kTvDsOk);
          EXPECT_EQ(api->row_count(engine), 3);
        });
    if (engine) api->destroy(engine);
    EXPECT_EQ(dataset::engine::LiveBlocks(), 0u) << "the engine holds blocks after destroy";
  }
}

}  // namespace
}  // namespace tolvane::robustness
