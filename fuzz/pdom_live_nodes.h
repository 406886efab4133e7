// The live nodes of a pooled document under random edits: its own tree and the trees of the
// nodes that edits took out of it. The random-edit test and the edit-sequence fuzz target
// check the links of all of them after every step, so both gather them here.
#pragma once

#include <algorithm>
#include <vector>

#include "tokenizer/pdom/xml_document.h"
#include "tokenizer/pdom/xml_node.h"

namespace TOLVANE_NAMESPACE::pdom {

// Every live node, the document node first and then the trees of `detached`. Afterwards
// `detached` holds only the nodes that still head a tree of their own: a node freed since,
// hung in again or listed twice is dropped from it.
inline std::vector<XMLNode*> CollectLiveNodes(XMLDocument& doc, std::vector<XMLNode*>& detached) {
  std::vector<XMLNode*> roots = {doc.Node()};
  for (XMLNode* d : detached) {
    if (d->NodeNameId() >= 0 && d->ParentNode() == nullptr &&
        std::find(roots.begin(), roots.end(), d) == roots.end()) {
      roots.push_back(d);
    }
  }
  detached.assign(roots.begin() + 1, roots.end());
  std::vector<XMLNode*> all;
  for (XMLNode* root : roots) {
    std::vector<XMLNode*> work = {root};
    while (!work.empty()) {
      XMLNode* n = work.back();
      work.pop_back();
      all.push_back(n);
      for (XMLChildType t : {XMLChildType::kChild, XMLChildType::kAttribute}) {
        for (XMLNode* c = n->FirstCustomChild(t); c; c = c->NextSibling()) work.push_back(c);
      }
    }
  }
  return all;
}

}  // namespace tolvane::pdom
