// Path selection over the pooled DOM: one table of expressions with their context and the
// nodes they give, the parse errors, and the deep-document case.
#include "tokenizer/pdom/xml_xpath.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "test_util.h"
#include "tokenizer/pdom/xml_document.h"

namespace tolvane::pdom {
namespace {

using testing::U16;
using testing::U8;

// A node as its name with, for elements, its id attribute: item#2, @id=7, 'text'.
std::string Label(const XMLNode* node) {
  switch (node->NodeType()) {
    case XMLNodeType::kAttribute:
      return "@" + U8(node->NodeName()) + "=" + U8(node->NodeValue());
    case XMLNodeType::kText:
    case XMLNodeType::kCData:
      return "'" + U8(node->NodeValue()) + "'";
    case XMLNodeType::kDocument:
      return "#doc";
    default: {
      std::string id = U8(node->GetAttribute(u"id"));
      return U8(node->NodeName()) + (id.empty() ? "" : "#" + id);
    }
  }
}

class XMLXPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(doc.LoadFromXML_UTF8(
        "<root><list id=\"L\"><item id=\"1\">a</item><item id=\"7\" x=\"y\"/><other id=\"o\"/>"
        "<item>t<![CDATA[c]]></item></list><item id=\"top\"/></root>"));
  }
  std::string Select(const char* context, const char* path, int32_t max = 0) {
    XMLNode* start = doc.Node();
    if (*context != '\0') start = doc.Node()->SelectNodes(U16(context))->GetFirst();
    EXPECT_NE(start, nullptr) << context;
    if (start == nullptr) return "?";
    std::shared_ptr<XMLNodeList> list;
    bool found = start->SelectNodes(U16(path), list, max);
    EXPECT_EQ(found, list->Count() > 0);
    std::string out;
    for (int32_t i = 0; i < list->Count(); ++i) out += (i ? " " : "") + Label(list->Get(i));
    return out;
  }
  XMLDocument doc;
};

TEST_F(XMLXPathTest, Expressions) {
  struct Case {
    const char* context;
    const char* path;
    const char* expected;
  } cases[] = {
      {"root/list", "item", "item#1 item#7 item"},
      {"root/list", "item[2]", "item#7"},
      {"root/list", "item[last()]", "item"},
      {"root/list", "item[last()-1]", "item#7"},
      {"root/list", "item[0]", ""},
      {"root/list", "item[@id='7']", "item#7"},
      {"root/list", "item[@id=\"7\"]", "item#7"},
      {"root/list", "item[@id]", "item#1 item#7"},
      {"root/list", "item[@id='']", "item#1 item#7"},
      {"root/list", "item[@x='y']", "item#7"},
      {"root/list", "*", "item#1 item#7 other#o item"},
      {"root/list", "@id", "@id=L"},
      {"root/list/item[2]", "@*", "@id=7 @x=y"},
      {"root/list", "item/text()", "'a' 't' 'c'"},
      {"root/list", "item/node()", "@id=1 'a' @id=7 @x=y 't' 'c'"},
      {"root/list", "..", "root"},
      {"root/list", ".", "list#L"},
      {"root/list", "../item", "item#top"},
      {"root/list", "/root/item", "item#top"},
      {"root/list", "item/@id", "@id=1 @id=7"},
      {"", "//item", "item#1 item#7 item item#top"},
      {"root/list", "//item", "item#1 item#7 item item#top"},
      {"root", "list//item[@id]", "item#1 item#7"},
      {"root", "list | list", "list#L"},
      {"root", "item | list/other | list", "list#L other#o item#top"},
      {"root", "//@id", "@id=L @id=1 @id=7 @id=o @id=top"},
      {"root", "//text()", "'a' 't' 'c'"},
      {"root", "missing", ""},
      {"root", "//missing | nothing", ""},
      {"", "..", ""},
      {"root", "../../..", ""},
      {"root", "../../x | //other", "other#o"},
      {"root", "list/item | //item", "item#1 item#7 item item#top"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.context) + " : " + c.path);
    EXPECT_EQ(Select(c.context, c.path), c.expected);
  }
  EXPECT_EQ(Select("", "//item", 2), "item#1 item#7");
}

TEST_F(XMLXPathTest, ParseErrors) {
  struct Case {
    const char* path;
    const char* message;
  } cases[] = {
      {"item[1", "XPath is not supported.\r\nXPath: item[1"},
      {"list/item[foo]", "XPath predicate \"foo\" is not supported.\r\nXPath: item[foo]"},
      {"item[last()+x]", "XPath predicate \"+x\" is not supported.\r\nXPath: item[last()+x]"},
      {"item[@a='x]", "XPath predicate \"'x\" is not valid.\r\nXPath: item[@a='x]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    try {
      doc.Node()->SelectNodes(U16(c.path));
      ADD_FAILURE() << "no exception";
    } catch (const XmlXPathInvalidString& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  XMLXPathList list(std::make_unique<XMLXPathDOMAdapter>(&doc));
  try {
    list.LoadFromString(u"");
    FAIL();
  } catch (const XmlXPathInvalidString& e) {
    EXPECT_STREQ(e.what(), "XPath cannot be empty.");
  }
  EXPECT_THROW(doc.Node()->SelectNodes(u""), XMLDOMException);
}

TEST_F(XMLXPathTest, SelectNodeTakesTheFirstInDocumentOrder) {
  XMLNode* list = doc.DocumentElement()->FirstChild();
  EXPECT_EQ(Label(doc.Node()->SelectNode(u"//item[@id='7'] | //other")), "item#7");
  EXPECT_EQ(Label(list->SelectNode(u"item[last()]")), "item");
  std::shared_ptr<XMLNodeList> none;
  EXPECT_FALSE(list->SelectNodes(u"zzz/yyy", none));
  EXPECT_EQ(none, doc.DummyNodeList());
}

TEST(XMLXPathDeepTest, DescendantsOfAMillionDeepDocument) {
  constexpr int kDepth = 1000000;
  std::string xml;
  for (int i = 0; i < kDepth; ++i) xml += "<d>";
  xml += "<leaf/>";
  for (int i = 0; i < kDepth; ++i) xml += "</d>";
  XMLDocument doc;
  ASSERT_TRUE(doc.LoadFromXML_UTF8(xml));
  auto list = doc.Node()->SelectNodes(u"//leaf");
  ASSERT_EQ(list->Count(), 1);
  EXPECT_EQ(U8(list->Get(0)->NodeName()), "leaf");
  EXPECT_EQ(list->Get(0)->SelectNodes(u"..")->Count(), 1);
  EXPECT_EQ(doc.Node()->SelectNodes(u"//d")->Count(), kDepth);
}

}  // namespace
}  // namespace tolvane::pdom
