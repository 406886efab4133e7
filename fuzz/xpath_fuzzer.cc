// The XPath evaluator with any expression on a fixed document, from several context
// nodes: it selects or raises its own error, never anything else; the nodes it selects
// are nodes of the document; a limit gives the first nodes of the unlimited
// result; for any path but a plain name, SelectNode gives the first node of SelectNodes.
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "platform/code_pages.h"
#include "tokenizer/pdom/node_lists.h"
#include "tokenizer/pdom/xml_document.h"
#include "tokenizer/pdom/xml_node.h"
#include "tokenizer/pdom/xml_xpath.h"
#include "tokenizer/text/xml_chars.h"

namespace {

using tolvane::fuzz::Check;
using tolvane::pdom::XMLDocument;
using tolvane::pdom::XMLNode;
using tolvane::pdom::XMLNodeList;

constexpr char kDocument[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
    "<FIELD attrname=\"id\" fieldtype=\"i4\"/><FIELD attrname=\"name\" fieldtype=\"string\"/>"
    "</FIELDS><PARAMS AUTOINCVALUE=\"3\"/></METADATA><ROWDATA>"
    "<ROW id=\"1\" name=\"Lake\"/><ROW id=\"2\" name=\"Hill &amp; Dale\"><note>x</note></ROW>"
    "<ROW id=\"3\" name='q\"uote'/></ROWDATA>"
    "<a xmlns:p=\"urn:p\" p:b=\"c\"><p:item n=\"1\">one<b/>two</p:item><item n=\"2\"/>"
    "<item><item><item n=\"deep\">\xC3\xA9\xE6\xBC\xA2</item></item></item>"
    "<![CDATA[raw]]><!-- c --><?pi d?></a></DATAPACKET>";

XMLDocument& Document() {
  static XMLDocument* doc = [] {
    auto* d = new XMLDocument;
    Check(d->LoadFromXML_UTF8(kDocument), "the fixed document loads");
    return d;
  }();
  return *doc;
}

// Every node of the document (attributes included), for the membership check.
const std::set<const XMLNode*>& AllNodes() {
  static std::set<const XMLNode*>* all = [] {
    auto* set = new std::set<const XMLNode*>;
    std::vector<const XMLNode*> stack{Document().Node()};
    while (!stack.empty()) {
      const XMLNode* n = stack.back();
      stack.pop_back();
      set->insert(n);
      for (const XMLNode* a = n->FirstAttribute(); a; a = a->NextSibling()) set->insert(a);
      for (const XMLNode* c = n->FirstChild(); c; c = c->NextSibling()) stack.push_back(c);
    }
    return set;
  }();
  return *all;
}

std::vector<XMLNode*> Contexts() {
  XMLDocument& doc = Document();
  std::vector<XMLNode*> nodes{doc.Node(), doc.DocumentElement()};
  if (XMLNode* n = doc.DocumentElement()->SelectNode(u"ROWDATA/ROW[2]")) nodes.push_back(n);
  if (XMLNode* n = doc.DocumentElement()->SelectNode(u"//item[@n='deep']")) nodes.push_back(n);
  return nodes;
}

std::vector<XMLNode*> Select(XMLNode* context, std::u16string_view xpath, int32_t limit,
                             bool& raised) {
  std::vector<XMLNode*> out;
  raised = false;
  try {
    std::shared_ptr<XMLNodeList> list;
    if (context->SelectNodes(xpath, list, limit) && list) {
      for (int32_t i = 0; i < list->Count(); ++i) out.push_back(list->Get(i));
    }
  } catch (const tolvane::pdom::XmlXPathInvalidString&) {
    raised = true;
  } catch (const tolvane::text::XMLDOMException&) {
    raised = true;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tolvane::fuzz::FuzzInput input(data, size);
  const uint32_t context_index = input.TakeIndex(4);
  const int32_t limit = static_cast<int32_t>(input.TakeIndex(4));
  const std::u16string xpath = tolvane::platform::Utf8ToUtf16(input.Rest());

  const std::vector<XMLNode*> contexts = Contexts();
  XMLNode* context = contexts[context_index % contexts.size()];
  bool raised = false;
  const std::vector<XMLNode*> all = Select(context, xpath, 0, raised);
  for (const XMLNode* n : all) {
    Check(n != nullptr && AllNodes().count(n) == 1, "a selected node belongs to the document");
  }
  if (raised) return 0;
  if (limit > 0) {
    bool raised_limited = false;
    const std::vector<XMLNode*> limited = Select(context, xpath, limit, raised_limited);
    // A single path without "//" is evaluated directly, in the order found and without a
    // limit or duplicate removal; every other expression is sorted and cut to the limit.
    const bool cut = limited.size() == std::min<size_t>(all.size(), limit) &&
                     std::equal(limited.begin(), limited.end(), all.begin());
    Check(!raised_limited && (cut || limited == all),
          "a limit gives the first nodes of the full result, or all of them");
  }
  XMLNode* single = nullptr;
  try {
    context->SelectNode(xpath, single);
  } catch (const tolvane::pdom::XmlXPathInvalidString&) {
    tolvane::fuzz::Fail("SelectNode raises where SelectNodes did not");
  } catch (const tolvane::text::XMLDOMException&) {
    tolvane::fuzz::Fail("SelectNode raises where SelectNodes did not");
  }
  // A simple path (no ".", "/" or "[" after an optional "@") is looked up literally by
  // name ("*" finds a child named "*"), so only other paths are compared.
  std::u16string_view rest(xpath);
  if (!rest.empty() && rest[0] == u'@') rest.remove_prefix(1);
  const bool simple = rest.find_first_of(u"./[") == std::u16string_view::npos;
  Check(simple || ((single == nullptr) == all.empty() &&
                   (single == nullptr || single == all.front())),
        "SelectNode gives the first node of SelectNodes");
  return 0;
}
