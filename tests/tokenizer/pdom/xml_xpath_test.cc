// Path selection: one table of expressions with their context and the nodes they give,
// run through the pooled DOM (XMLNode::SelectNodes) and through a small adapter over a
// tree of the test's own, which also counts what the evaluator asks of it; the parse
// errors; the work the two evaluation modes do; deep trees and long paths.
#include "tokenizer/pdom/xml_xpath.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "test_util.h"
#include "tokenizer/pdom/node_lists.h"
#include "tokenizer/pdom/xml_document.h"
#include "tokenizer/pdom/xml_node.h"
#include "tokenizer/pdom/xml_xpath_dom_adapter.h"

namespace TOLVANE_NAMESPACE::pdom {
namespace {

using testing::U16;
using testing::U8;

// ------------------------------------------------------------ a tree of the test's own

struct TestNode {
  TestNode(XMLNodeType t, int32_t name, int32_t value) : type(t), name_id(name), value_id(value) {}
  XMLNodeType type;
  int32_t name_id;
  int32_t value_id;
  TestNode* parent = nullptr;
  std::vector<TestNode*> attributes;
  std::vector<TestNode*> children;
};

class TestTree {
 public:
  TestTree() { document_ = Make(XMLNodeType::kDocument, u"", u""); }

  TestNode* Document() const { return document_; }
  TestNode* Make(XMLNodeType type, std::u16string_view name, std::u16string_view value) {
    nodes_.push_back(std::make_unique<TestNode>(type, Intern(name), Intern(value)));
    return nodes_.back().get();
  }
  TestNode* AddChild(TestNode* parent, TestNode* child) {
    child->parent = parent;
    parent->children.push_back(child);
    return child;
  }
  TestNode* AddAttribute(TestNode* parent, std::u16string_view name, std::u16string_view value) {
    TestNode* attr = Make(XMLNodeType::kAttribute, name, value);
    attr->parent = parent;
    parent->attributes.push_back(attr);
    return attr;
  }
  int32_t IndexOf(std::u16string_view text) const {
    auto it = ids_.find(std::u16string(text));
    return it == ids_.end() ? -1 : it->second;
  }
  const std::u16string& String(int32_t id) const { return strings_[static_cast<size_t>(id)]; }

 private:
  int32_t Intern(std::u16string_view text) {
    auto [it, added] = ids_.emplace(std::u16string(text), static_cast<int32_t>(strings_.size()));
    if (added) strings_.emplace_back(text);
    return it->second;
  }

  std::vector<std::unique_ptr<TestNode>> nodes_;
  std::vector<std::u16string> strings_;
  std::map<std::u16string, int32_t> ids_;
  TestNode* document_;
};

// Answers from a TestTree, keeps the results in its own vector and counts the calls that
// show how much work an evaluation did.
class TestAdapter final : public XMLXPathAdapter {
 public:
  explicit TestAdapter(const TestTree& tree) : tree_(tree) {}

  std::vector<TestNode*> results;
  int build_id_tree_calls = 0;
  int64_t children_calls = 0;

  // Pre-order with a stack of its own: (node, depth) still to number.
  void BuildIdTree(XPathNode start, int64_t levels, XMLXPathNodeNumbers& numbers,
                   bool number_attributes) override {
    ++build_id_tree_calls;
    size_t next = 0;
    std::vector<std::pair<TestNode*, int64_t>> stack{{N(start), 0}};
    while (!stack.empty()) {
      auto [node, depth] = stack.back();
      stack.pop_back();
      numbers.Set(node, next++);
      if (depth > levels) continue;
      if (number_attributes) {
        for (TestNode* a : node->attributes) numbers.Set(a, next++);
      }
      for (size_t i = node->children.size(); i-- > 0;) {
        XMLNodeType t = node->children[i]->type;
        if (t == XMLNodeType::kElement || t == XMLNodeType::kText ||
            t == XMLNodeType::kEntityReference || t == XMLNodeType::kCData) {
          stack.push_back({node->children[i], depth + 1});
        }
      }
    }
  }
  std::shared_ptr<XMLNodeList> CreateResNodeList() override {
    if (!list_) list_ = std::make_shared<XMLResNodeList>();
    return list_;
  }
  void AddNodeToResList(XPathNode node) override { results.push_back(N(node)); }
  int32_t GetNodeNameId(XPathNode node) override { return N(node)->name_id; }
  int32_t GetNodeValueId(XPathNode node) override { return N(node)->value_id; }
  int32_t GetStringId(std::u16string_view text) override { return tree_.IndexOf(text); }
  XMLNodeType GetNodeType(XPathNode node) override { return N(node)->type; }
  void GetNodeInfo(XPathNode node, XMLXPathNodeInfo& out) override {
    out = {N(node)->name_id, N(node)->value_id, N(node)->type};
  }
  bool NodeHasAttributes(XPathNode node) override { return !N(node)->attributes.empty(); }
  XPathNode NodeFindAttribute(XPathNode node, int32_t id) override {
    for (TestNode* a : N(node)->attributes) {
      if (a->name_id == id) return a;
    }
    return nullptr;
  }
  void GetNodeAttributes(XPathNode node, std::vector<XPathNode>& list) override {
    list.assign(N(node)->attributes.begin(), N(node)->attributes.end());
  }
  XPathNode GetNodeParent(XPathNode node) override { return N(node)->parent; }
  XPathNode GetNodeDOMDocument(XPathNode) override { return tree_.Document(); }
  bool NodeHasChildNodes(XPathNode node) override { return !N(node)->children.empty(); }
  void GetNodeChildren(XPathNode node, std::vector<XPathNode>& list) override {
    ++children_calls;
    list.assign(N(node)->children.begin(), N(node)->children.end());
  }

 private:
  static TestNode* N(XPathNode node) { return static_cast<TestNode*>(node); }

  const TestTree& tree_;
  std::shared_ptr<XMLNodeList> list_;
};

// Runs one expression over a TestTree; the adapter stays readable through `adapter`.
struct TestRun {
  TestRun(const TestTree& tree, TestNode* context, std::u16string_view path, int32_t max = 0)
      : list(std::make_unique<TestAdapter>(tree)),
        adapter(static_cast<TestAdapter&>(list.Adapter())) {
    list.LoadFromString(path);
    found = list.SelectNodes(context, out, max);
  }
  XMLXPathList list;
  TestAdapter& adapter;
  std::shared_ptr<XMLNodeList> out;
  bool found;
};

// ------------------------------------------------------------ labels

// A node as its name with, for elements, its id attribute: item#7, @id=7, 'text', !comment.
std::string Label(XMLNodeType type, const std::string& name, const std::string& value,
                  const std::string& id) {
  switch (type) {
    case XMLNodeType::kAttribute:
      return "@" + name + "=" + value;
    case XMLNodeType::kText:
    case XMLNodeType::kCData:
      return "'" + value + "'";
    case XMLNodeType::kComment:
      return "!" + value;
    case XMLNodeType::kDocument:
      return "#doc";
    default:
      return name + (id.empty() ? "" : "#" + id);
  }
}

std::string Label(const XMLNode* node) {
  return Label(node->NodeType(), U8(node->NodeName()), U8(node->NodeValue()),
               node->NodeType() == XMLNodeType::kElement ? U8(node->GetAttribute(u"id")) : "");
}

std::string Label(const TestTree& tree, const TestNode* node) {
  std::string id;
  for (const TestNode* a : node->attributes) {
    if (tree.String(a->name_id) == u"id") id = U8(tree.String(a->value_id));
  }
  return Label(node->type, U8(tree.String(node->name_id)), U8(tree.String(node->value_id)), id);
}

template <typename List, typename Fn>
std::string Join(const List& list, Fn label) {
  std::string out;
  for (const auto* node : list) out += (out.empty() ? "" : " ") + label(node);
  return out;
}

// ------------------------------------------------------------ the table

class XMLXPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(doc_.LoadFromXML_UTF8(
        "<root><list id=\"L\"><item id=\"1\">a</item><item id=\"7\" x=\"y\"/><other id=\"o\"/>"
        "<!--note--><item>t<![CDATA[c]]></item><item id=\"q\" x=\"a/b|c\"/></list>"
        "<item id=\"top\"/></root>"));
    Mirror(doc_.Node(), tree_.Document());
  }

  // Copies the DOM below from into the test tree below to.
  void Mirror(XMLNode* from, TestNode* to) {
    mirror_[from] = to;
    for (XMLNode* a = from->FirstAttribute(); a != nullptr; a = a->NextSibling()) {
      mirror_[a] = tree_.AddAttribute(to, a->NodeName(), a->NodeValue());
    }
    for (XMLNode* c = from->FirstChild(); c != nullptr; c = c->NextSibling()) {
      Mirror(c, tree_.AddChild(to, tree_.Make(c->NodeType(), c->NodeName(), c->NodeValue())));
    }
  }

  XMLNode* Context(const char* context) {
    if (*context == '\0') return doc_.Node();
    XMLNode* node = doc_.Node()->SelectNode(U16(context));
    EXPECT_NE(node, nullptr) << context;
    return node;
  }

  // The nodes a path gives from context through the DOM, after checking that the test
  // tree's adapter gives the same.
  std::string Select(XMLNode* context, const char* path, int32_t max = 0) {
    std::shared_ptr<XMLNodeList> list;
    const bool found = context->SelectNodes(U16(path), list, max);
    EXPECT_EQ(found, list->Count() > 0);
    std::vector<const XMLNode*> nodes;
    for (int32_t i = 0; i < list->Count(); ++i) nodes.push_back(list->Get(i));
    std::string dom = Join(nodes, [](const XMLNode* n) { return Label(n); });

    TestRun run(tree_, mirror_.at(context), U16(path), max);
    EXPECT_EQ(run.found, !run.adapter.results.empty());
    EXPECT_EQ(run.found, run.out != nullptr);
    EXPECT_EQ(Join(run.adapter.results, [&](const TestNode* n) { return Label(tree_, n); }), dom)
        << "the test tree's adapter disagrees";
    return dom;
  }
  std::string Select(const char* context, const char* path, int32_t max = 0) {
    XMLNode* node = Context(context);
    return node == nullptr ? "?" : Select(node, path, max);
  }

  XMLDocument doc_;
  TestTree tree_;
  std::map<const XMLNode*, TestNode*> mirror_;
};

TEST_F(XMLXPathTest, Expressions) {
  struct Case {
    const char* context;
    const char* path;
    const char* expected;
  } cases[] = {
      // Children by name, by position from the start and from the end.
      {"root/list", "item", "item#1 item#7 item item#q"},
      {"root/list", "item[2]", "item#7"},
      {"root/list", "item[last()]", "item#q"},
      {"root/list", "item[last()-1]", "item"},
      {"root/list", "item[0]", ""},
      {"root/list", "item[9]", ""},
      {"root/list", "item[last()-9]", ""},
      {"root/list", "item[last()+99999999999]", ""},
      {"root/list", " item [ 2 ] ", "item#7"},
      {"root/list", "ITEM", ""},
      {"root/list", "*", "item#1 item#7 other#o item item#q"},
      {"root/list", "missing", ""},
      // Attribute predicates; quotes keep "/" and "|" in a value.
      {"root/list", "item[@id='7']", "item#7"},
      {"root/list", "item[@id=\"7\"]", "item#7"},
      {"root/list", "item[@id=7]", "item#7"},
      {"root/list", "item[@id]", "item#1 item#7 item#q"},
      {"root/list", "item[@id='']", "item#1 item#7 item#q"},
      {"root/list", "item[@x='a/b|c']", "item#q"},
      {"root/list", "*[@id='o']", "other#o"},
      {"root/list", "item[@id='nowhere']", ""},
      // Attribute steps end their path.
      {"root/list", "@id", "@id=L"},
      {"root/list/item[2]", "@*", "@id=7 @x=y"},
      {"root/list", "@missing", ""},
      {"root/list", "item/@id", "@id=1 @id=7 @id=q"},
      {"root/list", "@id/..", "@id=L"},
      // text() and node().
      {"root/list/item[3]", "text()", "'t' 'c'"},
      {"root/list", "item/text()", "'a' 't' 'c'"},
      {"root/list", "item[1]/NODE()", "@id=1 'a'"},
      {"root/list", "item/node()", "@id=1 'a' @id=7 @x=y 't' 'c' @id=q @x=a/b|c"},
      // Parent, current, root.
      {"root/list", "..", "root"},
      {"root/list", ".", "list#L"},
      {"root/list", "./item[1]", "item#1"},
      {"root/list", "../item", "item#top"},
      {"root/list", "/root/item", "item#top"},
      {"root/list", "item/..", "list#L"},
      {"root/list", "*/../other", "other#o"},
      // Climbing above the document node gives nothing.
      {"", "..", ""},
      {"root", "../..", ""},
      {"root", "../../../item", ""},
      {"root", "../../x | //other", "other#o"},
      {"root/list/item[2]", "../../..", "#doc"},
      {"root/list/item[2]", "../../../.. | .", "item#7"},
      // Descendants: each once, in document order, from anywhere.
      {"", "//item", "item#1 item#7 item item#q item#top"},
      {"root/list", "//item", "item#1 item#7 item item#q item#top"},
      {"root", "list//item[@id]", "item#1 item#7 item#q"},
      {"root", "//@id", "@id=L @id=1 @id=7 @id=o @id=q @id=top"},
      {"root", "//text()", "'a' 't' 'c'"},
      {"root", "//item[last()]", "item#q item#top"},
      {"root", "//missing | nothing", ""},
      // Unions: each node once, in document order.
      {"root", "list | list", "list#L"},
      {"root", "item | list/other | list", "list#L other#o item#top"},
      {"root", "list/item | //item", "item#1 item#7 item item#q item#top"},
      {"root/list", "item[2] | item[1]", "item#1 item#7"},
      {"root/list/item[2]", "@* | ../@id", "@id=L @id=7 @x=y"},
      {"root/list/item[2]", ". | ..", "list#L item#7"},
      // A root path from below the others' range, and a range per path.
      {"root/list/item[2]", "/root | /root/list", "root list#L"},
      {"root", "list/item/text() | /x", "'a' 't' 'c'"},
      {"root", "| list |", "list#L"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.context) + " : " + c.path);
    EXPECT_EQ(Select(c.context, c.path), c.expected);
  }
}

TEST_F(XMLXPathTest, MaxNodeCountLimitsTheGeneralMode) {
  EXPECT_EQ(Select("", "//item", 2), "item#1 item#7");
  EXPECT_EQ(Select("root", "item | list", 1), "list#L");
  // The direct mode returns every match.
  EXPECT_EQ(Select("root/list", "item", 1), "item#1 item#7 item item#q");
}

TEST_F(XMLXPathTest, ContextsOutsideTheNumbering) {
  // A comment is never numbered; as the context it still sorts where it stands.
  XMLNode* comment = doc_.DocumentElement()->FirstChild()->FirstChild();
  while (comment->NodeType() != XMLNodeType::kComment) comment = comment->NextSibling();
  EXPECT_EQ(Select(comment, ". | ../other"), "other#o !note");
  EXPECT_EQ(Select(comment, ". | ../item[last()]"), "!note item#q");
  EXPECT_EQ(Select(comment, ". | /root/item"), "!note item#top");

  // An attribute as the context.
  XMLNode* id = doc_.DocumentElement()->FirstChild()->FirstAttribute();
  EXPECT_EQ(Select(id, ". | .."), "list#L @id=L");

  // A subtree not inserted anywhere: its own nodes, and the document's through "/",
  // the document first.
  XMLNode* detached = doc_.CreateElement(u"x");
  detached->AddChild(u"y");
  std::shared_ptr<XMLNodeList> list;
  ASSERT_TRUE(detached->SelectNodes(u"y | /root", list, 0));
  ASSERT_EQ(list->Count(), 2);
  EXPECT_EQ(Label(list->Get(0)), "root");
  EXPECT_EQ(Label(list->Get(1)), "y");
  EXPECT_EQ(detached->SelectNodes(u"y | ..", 0)->Count(), 1);
}

TEST_F(XMLXPathTest, AUnionOfMoreThan65535Paths) {
  // The first path and the last one meet at list with the same step level; the marks of
  // the first must not count for the last.
  std::string paths = "list/x";
  for (int i = 0; i < 65534; ++i) paths += "|x";
  paths += "|list/other";
  EXPECT_EQ(Select("root", paths.c_str()), "other#o");
}

TEST_F(XMLXPathTest, NodeOperations) {
  XMLNode* list = doc_.DocumentElement()->FirstChild();
  // The first in document order across a union.
  EXPECT_EQ(Label(doc_.Node()->SelectNode(u"//item[@id='7'] | //other")), "item#7");
  EXPECT_EQ(Label(list->SelectNode(u"item[last()]")), "item#q");
  EXPECT_EQ(Label(list->SelectNode(u"@id")), "@id=L");
  EXPECT_EQ(list->SelectNode(u"item/missing"), nullptr);
  // Nothing found: false and the document's shared empty list.
  std::shared_ptr<XMLNodeList> none;
  EXPECT_FALSE(list->SelectNodes(u"zzz/yyy", none, 0));
  EXPECT_EQ(none, doc_.DummyNodeList());
  EXPECT_EQ(none->Count(), 0);
  // Each evaluation has its own result list.
  auto a = list->SelectNodes(u"item", 0);
  auto b = list->SelectNodes(u"item", 0);
  EXPECT_NE(a, b);
  EXPECT_EQ(a->Count(), 4);
}

TEST_F(XMLXPathTest, ParseErrors) {
  struct Case {
    const char* path;
    const char* message;
  } cases[] = {
      {"item[1", "XPath is not supported.\r\nXPath: item[1"},
      {"list/ item[1 /x", "XPath is not supported.\r\nXPath: item[1"},
      {"list/item[foo]", "XPath predicate \"foo\" is not supported.\r\nXPath: item[foo]"},
      {"item[last()+x]", "XPath predicate \"+x\" is not supported.\r\nXPath: item[last()+x]"},
      {"item[position()=1]",
       "XPath predicate \"position()=1\" is not supported.\r\nXPath: item[position()=1]"},
      {"item[@a='x]", "XPath predicate \"'x\" is not valid.\r\nXPath: item[@a='x]"},
      {"item[@a=\"x']", "XPath predicate \"\"x'\" is not valid.\r\nXPath: item[@a=\"x']"},
      {"item[@a=']", "XPath predicate \"'\" is not valid.\r\nXPath: item[@a=']"},
      // Beyond the subset: functions, other node tests, axes and unnamed steps are refused
      // instead of matching nothing.
      {"count(//item)", "XPath is not supported.\r\nXPath: count("},
      {"name(/*)", "XPath is not supported.\r\nXPath: name("},
      {"//comment()", "XPath is not supported.\r\nXPath: comment()"},
      {"child::item", "XPath is not supported.\r\nXPath: child::item"},
      {"list/[1]", "XPath is not supported.\r\nXPath: [1]"},
      {"item/@a b", "XPath is not supported.\r\nXPath: @a b"},
      {"item[@a='1'] | x y", "XPath is not supported.\r\nXPath: x y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    try {
      doc_.Node()->SelectNodes(U16(c.path), 0);
      ADD_FAILURE() << "no exception";
    } catch (const XmlXPathInvalidString& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  // Expression text in a message is cut to 200 bytes with "..." and its control
  // characters escaped, however long the expression is.
  const std::string name(300, 'x');
  struct Quoted {
    const char* desc;
    std::string path;
    std::string message;
  } quoted[] = {
      {"long predicate", "item[" + name + "]",
       "XPath predicate \"" + name.substr(0, 200) + "...\" is not supported.\r\nXPath: item[" +
           name.substr(0, 195) + "..."},
      {"long step", "list/" + name + "(",
       "XPath is not supported.\r\nXPath: " + name.substr(0, 200) + "..."},
      {"control characters", "it\tem\x01z", "XPath is not supported.\r\nXPath: it\\tem\\x01z"},
  };
  for (const Quoted& c : quoted) {
    SCOPED_TRACE(c.desc);
    try {
      doc_.Node()->SelectNodes(U16(c.path.c_str()), 0);
      ADD_FAILURE() << "no exception";
    } catch (const XmlXPathInvalidString& e) {
      EXPECT_EQ(e.what(), c.message);
    }
  }
  XMLXPathList list(std::make_unique<XMLXPathDOMAdapter>(&doc_));
  try {
    list.LoadFromString(u"");
    ADD_FAILURE() << "no exception";
  } catch (const XmlXPathInvalidString& e) {
    EXPECT_STREQ(e.what(), "XPath cannot be empty.");
  }
  try {
    doc_.Node()->SelectNodes(u"", 0);
    ADD_FAILURE() << "no exception";
  } catch (const XMLDOMException& e) {
    EXPECT_STREQ(e.what(), "XPath cannot be empty.");
  }
}

TEST_F(XMLXPathTest, LongExpressionsAndPathsAreRefusedBeforeTheyAreBuilt) {
  // One code unit over the length limit; one step over the step limit within it.
  std::u16string too_long(kMaxXPathLength + 1, u'a');
  std::u16string too_many_steps;
  for (size_t i = 0; i < kMaxXPathSteps; ++i) too_many_steps += u"a/";
  too_many_steps += u"a";
  struct Case {
    const char* desc;
    const std::u16string& path;
    std::string message;
  } const kCases[] = {
      {"length", too_long,
       "XPath is too long (" + std::to_string(kMaxXPathLength + 1) + " characters; at most " +
           std::to_string(kMaxXPathLength) + ")."},
      {"steps", too_many_steps,
       "XPath has too many steps in one path (" + std::to_string(kMaxXPathSteps + 1) +
           "; at most " + std::to_string(kMaxXPathSteps) + ")."},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.desc);
    XMLXPathList list(std::make_unique<XMLXPathDOMAdapter>(&doc_));
    try {
      list.LoadFromString(c.path);
      ADD_FAILURE() << "no exception";
    } catch (const XmlXPathInvalidString& e) {
      EXPECT_EQ(e.what(), c.message);
    }
  }
  // Slashes inside a quoted value are not steps.
  EXPECT_EQ(Select("root/list", "item[@x='a/b|c']"), "item#q");
}

TEST_F(XMLXPathTest, ManyStepsAndPathsGiveWhatFewGive) {
  // Runs of "//" and repeated climbs select what one of them selects; a union of many
  // copies selects what one copy selects.
  std::string climbs = "//*", many_slashes = "/", copies = "item";
  for (int i = 0; i < 200; ++i) climbs += "//*/..";
  for (int i = 0; i < 300; ++i) many_slashes += "/";
  for (int i = 0; i < 300; ++i) copies += " | item | list/other";
  struct Case {
    const char* context;
    std::string path;
    const char* expected;
  } const kCases[] = {
      {"", climbs, "root list#L"},
      {"", "//*//*/..", "root list#L"},
      {"", many_slashes + "item", "item#1 item#7 item item#q item#top"},
      {"", "list" + many_slashes + "other", ""},
      {"root", "list" + many_slashes + "other", "other#o"},
      {"root", copies, "other#o item#top"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path.substr(0, 40));
    EXPECT_EQ(Select(c.context, c.path.c_str()), c.expected);
  }
}

TEST_F(XMLXPathTest, StepsResolveNamesOnce) {
  XMLXPathList list(std::make_unique<XMLXPathDOMAdapter>(&doc_));
  list.LoadFromString(u"list/item[@x='y'] | @*");
  ASSERT_EQ(list.Count(), 2);
  const XMLXPathSelector* list_step = list.Paths(0)->First();
  const XMLXPathSelector* item_step = list_step->Next();
  EXPECT_EQ(list_step->Level(), 0);
  EXPECT_EQ(item_step->Level(), 1);
  EXPECT_EQ(list.Paths(0)->Last(), item_step);
  EXPECT_EQ(item_step->NodeType(), XMLXPathNodeType::kElement);
  EXPECT_EQ(item_step->ElementNameId(), doc_.IndexOfString(u"item"));
  EXPECT_TRUE(item_step->CheckAttributeName());
  EXPECT_EQ(item_step->AttributeValueId(), doc_.IndexOfString(u"y"));
  const XMLXPathSelector* any = list.Paths(1)->First();
  EXPECT_EQ(any->NodeType(), XMLXPathNodeType::kAttribute);
  EXPECT_FALSE(any->CheckAttributeName());
  // A name the document does not hold gets -1, which no node has.
  list.LoadFromString(u"nowhere");
  EXPECT_EQ(list.Count(), 1);
  EXPECT_EQ(list.Paths(0)->First()->ElementNameId(), -1);
}

// ------------------------------------------------------------ work done

// A chain document -> d -> d -> ... -> d (depth elements) -> leaf.
TestNode* BuildChain(TestTree& tree, int depth) {
  TestNode* node = tree.Document();
  for (int i = 0; i < depth; ++i)
    node = tree.AddChild(node, tree.Make(XMLNodeType::kElement, u"d", u""));
  return tree.AddChild(node, tree.Make(XMLNodeType::kElement, u"leaf", u""));
}

TEST(XMLXPathWorkTest, DirectModeNumbersNothing) {
  TestTree tree;
  TestNode* leaf = BuildChain(tree, 3);
  TestNode* top = tree.Document()->children[0];
  struct Case {
    TestNode* context;
    const char* path;
    int numberings;
  } cases[] = {
      {top, "d/d", 0},       {top, "d[last()]/d[1]", 0},
      {leaf, "../../..", 0}, {leaf, "/d/d", 0},
      {top, "@x", 0},        {top, ".", 0},
      {top, "d/..", 1},      {top, "//leaf", 1},
      {top, "d | d", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    TestRun run(tree, c.context, U16(c.path));
    EXPECT_EQ(run.adapter.build_id_tree_calls, c.numberings);
  }
}

TEST(XMLXPathWorkTest, DescendantStepsVisitEachStepNodePairOnce) {
  // Without the visited set every "//" would walk again below each node the previous one
  // reached: cubic work on a chain for three of them.
  constexpr int kDepth = 2000;
  TestTree tree;
  BuildChain(tree, kDepth);
  // The second form puts the descendant steps at levels of 16 and more.
  for (const char16_t* path : {u"//d//d//d", u"/./././././././././././././././././/d//d//d"}) {
    TestRun run(tree, tree.Document(), path);
    EXPECT_EQ(run.adapter.results.size(), static_cast<size_t>(kDepth - 2));
    // Six steps that look at children ("//" and "d", three times), each once per node.
    EXPECT_LE(run.adapter.children_calls, 6 * (kDepth + 2));
  }
}

TEST(XMLXPathWorkTest, AMillionDeepTreeAndAMillionStepPath) {
  constexpr int kDepth = 1000000;
  TestTree tree;
  TestNode* leaf = BuildChain(tree, kDepth);
  {
    TestRun run(tree, tree.Document(), u"//leaf");
    ASSERT_EQ(run.adapter.results.size(), 1u);
    EXPECT_EQ(run.adapter.results[0], leaf);
  }
  // The leaf is kDepth + 1 parent steps below the document node; one more climbs above it.
  std::u16string up;
  for (int i = 0; i <= kDepth; ++i) up += u"../";
  {
    TestRun run(tree, leaf, up + u".");
    ASSERT_EQ(run.adapter.results.size(), 1u);
    EXPECT_EQ(run.adapter.results[0], tree.Document());
  }
  EXPECT_FALSE(TestRun(tree, leaf, up + u"..").found);
}

TEST(XMLXPathDeepTest, AMillionDeepDocument) {
  constexpr int kDepth = 1000000;
  std::string xml;
  xml.reserve(kDepth * 7 + 16);
  for (int i = 0; i < kDepth; ++i) xml += "<d>";
  xml += "<leaf/>";
  for (int i = 0; i < kDepth; ++i) xml += "</d>";
  XMLDocument doc;
  ASSERT_TRUE(doc.LoadFromXML_UTF8(xml));
  auto list = doc.Node()->SelectNodes(u"//leaf", 0);
  ASSERT_EQ(list->Count(), 1);
  XMLNode* leaf = list->Get(0);
  EXPECT_EQ(U8(leaf->NodeName()), "leaf");
  EXPECT_EQ(leaf->SelectNodes(u"..", 0)->Count(), 1);
  EXPECT_EQ(leaf->SelectNodes(u"/d | ..", 0)->Count(), 2);
}

}  // namespace
}  // namespace tolvane::pdom
