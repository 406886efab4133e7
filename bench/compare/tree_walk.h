// Visits every node below a top node, depth first, without recursion: the counting walk
// over each DOM's own node links, so that a document's depth cannot exhaust the stack.
#pragma once

namespace tolvane::compare {

template <typename Node, typename FirstChild, typename Next, typename Parent, typename Visit>
void WalkTree(Node top, FirstChild first_child, Next next, Parent parent, Visit visit) {
  Node node = first_child(top);
  while (node) {
    visit(node);
    if (Node child = first_child(node)) {
      node = child;
      continue;
    }
    while (node != top && !next(node)) node = parent(node);
    if (node == top) return;
    node = next(node);
  }
}

}  // namespace tolvane::compare
