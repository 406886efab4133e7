/*
 * Exercises the compact XML tree through its public calls: creating nodes, putting them into child
 * and attribute lists, renaming, editing, loading and saving. A document creates nodes and hands
 * them over as owning pointers, a list takes the ownership, and the saved text shows whether the
 * tree is as expected. Refusals are checked by exact message and usually followed by a look at the
 * count or the saved text, since a refused edit must leave the tree unchanged. The tests share no
 * state: each one builds its own documents, and the table-driven ones mostly build a new document
 * per row, so that one case cannot influence the next.
 */
#include "compactxml/xml_node.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "compactxml/xml_document.h"

namespace TOLVANE_NAMESPACE::compact {
namespace {

// Compares the whole text, so rewording a library message breaks the tests that expect it. Only
// XMLDocError is caught; any other exception leaves the helper and fails the running test. A
// missing exception is recorded without stopping, so the checks after the call still run.
void ExpectError(const std::function<void()>& call, const std::string& message) {
  try {
    call();
    ADD_FAILURE() << "no exception, expected: " << message;
  } catch (const XMLDocError& e) {
    EXPECT_EQ(e.what(), message);
  }
}

// Relies on the default arguments of SaveToXML, which write the node with its own tag and not only
// its children.
std::string Saved(XMLNode* node) {
  std::string xml;
  node->SaveToXML(xml);
  return xml;
}

TEST(CompactNode, NamesAreChecked) {
  XMLDocument document(true);
  // The empty name and the four whitespace characters are refused alike for the three node types
  // that carry a name of their own.
  for (const char* bad : {"", "a b", "a\tb", "a\nb", "a\rb"}) {
    SCOPED_TRACE(bad);
    ExpectError([&] { document.CreateElement(bad); }, "The parameter is incorrect");
    ExpectError([&] { document.CreateNode(bad, XMLNodeType::kAttribute); },
                "The parameter is incorrect");
    // The data "d" is valid, so the refusal can only come from the name.
    ExpectError([&] { document.CreateNode(bad, XMLNodeType::kProcessingInstr, "d"); },
                "The parameter is incorrect");
  }
  // Two kinds of types cannot be created, and they answer differently: these two return a null
  // pointer without an exception, while a notation throws. A caller that passes a variable type
  // has to handle both.
  EXPECT_EQ(document.CreateNode("x", XMLNodeType::kEntityRef), nullptr);
  EXPECT_EQ(document.CreateNode("x", XMLNodeType::kDocFragment), nullptr);
  ExpectError([&] { document.CreateNode("x", XMLNodeType::kNotation); }, "Invalid node type");
}

// Either list of an element takes any node but a document; a node the saver has no
// form for in that place is refused when saving, not written as something else.
TEST(CompactNode, ANodeOutOfPlaceIsRefusedBySaving) {
  // This constructor makes the top element at once, so DocumentElement() can be used without an
  // AddChild before it.
  XMLDocument document("r", "UTF-8");
  XMLNode* r = document.DocumentElement();
  // Add accepts the text node among the attributes without complaint; the error appears only when
  // the element is saved.
  r->AttributeNodes()->Add(document.CreateNode("t", XMLNodeType::kText));
  ExpectError([&] { Saved(r); }, "Invalid node type");
  XMLDocument other("r", "UTF-8");
  // The mirror case, an attribute among the children. It needs a second document, because the
  // first one already holds a node that cannot be saved.
  other.DocumentElement()->ChildNodes()->Add(other.CreateNode("k", XMLNodeType::kAttribute));
  ExpectError([&] { Saved(other.DocumentElement()); }, "Invalid node type");
  // A second attribute of a name is refused by the list: it would be saved twice.
  XMLDocument third("r", "UTF-8");
  XMLNode* t = third.DocumentElement();
  t->SetAttribute("a", "1");
  ExpectError([&] { t->AttributeNodes()->Add(third.CreateNode("a", XMLNodeType::kAttribute)); },
              "The parameter is incorrect");
  // The refused attribute must not stay behind in the list.
  EXPECT_EQ(t->AttributeNodes()->Count(), 1);
  t->SetAttribute("b", "2");
  // Renaming has to make the same duplicate check as adding, otherwise b could become a second a
  // after it is in the list.
  ExpectError([&] { t->AttributeNodes()->Nodes(1)->SetNodeName("a"); },
              "The parameter is incorrect");
  t->AttributeNodes()->Nodes(1)->SetNodeName("b");  // its own name stays possible
  EXPECT_EQ(Saved(t), "<r a=\"1\" b=\"2\"/>");
}

// Content that would end its construct early cannot be written back as it is.
TEST(CompactNode, ContentThatWouldEndItsConstructIsRefusedBySaving) {
  struct Case {
    XMLNodeType type;
    // For CDATA and comments the name argument of CreateNode is the content itself, and data stays
    // empty. Only the processing instruction uses both, with its target in name and its content in
    // data.
    const char* name;
    const char* data;
    const char* message;
  } const kCases[] = {
      {XMLNodeType::kCData, "a]]>b", "", "A CDATA section cannot hold \"]]>\""},
      {XMLNodeType::kComment, "a-->b", "", "A comment cannot hold \"-->\" or end with \"-\""},
      {XMLNodeType::kComment, "a-", "", "A comment cannot hold \"-->\" or end with \"-\""},
      {XMLNodeType::kProcessingInstr, "p", "a?>b", "A processing instruction cannot hold \"?>\""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    XMLDocument document("r", "UTF-8");
    // Creating and adding the node both succeed with such content; the check belongs to the save
    // that follows.
    document.DocumentElement()->ChildNodes()->Add(document.CreateNode(c.name, c.type, c.data));
    ExpectError([&] { Saved(document.DocumentElement()); }, c.message);
  }
  // The same characters apart are fine.
  XMLDocument document("r", "UTF-8");
  XMLNodeList* children = document.DocumentElement()->ChildNodes();
  // The double hyphen in the middle passes, because only the full "-->" and a hyphen at the very
  // end are refused. This text ends with "c".
  children->Add(document.CreateNode("a--b- c", XMLNodeType::kComment));
  children->Add(document.CreateNode("]] >", XMLNodeType::kCData));
  children->Add(document.CreateNode("p", XMLNodeType::kProcessingInstr, "? >"));
  EXPECT_EQ(Saved(document.DocumentElement()), "<r><!--a--b- c--><![CDATA[]] >]]><?p ? >?></r>");
}

TEST(CompactNode, NodeNamesByType) {
  XMLDocument document(true);
  struct Case {
    XMLNodeType type;
    const char* name;
    const char* rename_error;  // nullptr: renaming works
  } const kCases[] = {
      {XMLNodeType::kElement, "p:el", nullptr},
      {XMLNodeType::kAttribute, "p:el", nullptr},
      {XMLNodeType::kProcessingInstr, "p:el", nullptr},
      {XMLNodeType::kText, "#text", "TEXT"},
      {XMLNodeType::kCData, "#cdata-section", "CDATA"},
      {XMLNodeType::kComment, "#comment", "COMMENT"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Every type is created with the same argument. For text, CDATA and comments it becomes the
    // content, so their NodeName is the fixed "#" name and not "p:el".
    auto node = document.CreateNode("p:el", c.type);
    EXPECT_EQ(node->NodeName(), c.name);
    // Only elements and attributes split a name at the colon. The processing instruction keeps
    // "p:el" whole as its name and reports an empty local name and prefix.
    const bool has_parts = c.type == XMLNodeType::kElement || c.type == XMLNodeType::kAttribute;
    EXPECT_EQ(node->LocalName(), has_parts ? "el" : "");
    EXPECT_EQ(node->Prefix(), has_parts ? "p" : "");
    if (c.rename_error == nullptr) {
      node->SetNodeName("other");
      EXPECT_EQ(node->NodeName(), "other");
      EXPECT_EQ(node->LocalName(), has_parts ? "other" : "");
      // The new name has no colon, so the old prefix "p" must be gone and not be carried over.
      EXPECT_EQ(node->Prefix(), "");
    } else {
      ExpectError(
          [&] { node->SetNodeName("other"); },
          std::string("This operation can not be performed with a node of type ") + c.rename_error);
    }
  }
  EXPECT_EQ(document.Node()->NodeName(), "#document");
  ExpectError([&] { document.Node()->SetNodeName("x"); },
              "This operation can not be performed with a node of type DOCUMENT");
}

TEST(CompactNode, ListsCannotBeReplaced) {
  XMLDocument document(true);
  XMLNode* root = document.AddChild("r");
  root->AddChild("kept");
  // A separate list that names root as its owner without being its child list, so the setters get
  // a plausible argument and refuse it only because lists cannot be exchanged.
  XMLNodeList other(root);
  struct Case {
    XMLNode* node;
    const char* type;
  };
  // These three nodes are not put into a list, so the local owning pointers free them. They are
  // declared after the document and therefore go before it.
  auto attribute = document.CreateNode("a", XMLNodeType::kAttribute);
  auto text = document.CreateNode("t", XMLNodeType::kText);
  auto instruction = document.CreateNode("p", XMLNodeType::kProcessingInstr, "d");
  // The messages here name the type as "ntElement" or "ntText", while the rename errors say "TEXT"
  // or "COMMENT". The two spellings are separate and both are part of what callers see.
  const Case kCases[] = {{root, "ntElement"},
                         {attribute.get(), "ntAttribute"},
                         {text.get(), "ntText"},
                         {instruction.get(), "ntProcessingInstr"},
                         {document.Node(), "ntDocument"}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.type);
    const std::string message =
        std::string("This operation can not be performed with a node of type ") + c.type;
    ExpectError([&] { c.node->SetChildNodes(&other); }, message);
    ExpectError([&] { c.node->SetAttributeNodes(&other); }, message);
  }
  // The child "kept" is still there, so none of the refused calls emptied the list before
  // throwing.
  EXPECT_EQ(root->ChildNodes()->Count(), 1);
}

TEST(CompactNode, TextOfElementsAndAttributes) {
  XMLDocument document(true);
  XMLNode* root = document.AddChild("r");
  EXPECT_EQ(root->Text(), "");
  // An element without children counts as a text element with empty text, which is what allows the
  // first SetText to work.
  EXPECT_TRUE(root->IsTextElement());
  root->SetText("one");
  EXPECT_EQ(root->Text(), "one");
  root->SetText("two");
  // The second SetText changes the existing text node; appending another would give a count of 2
  // and make Text() fail.
  EXPECT_EQ(root->ChildNodes()->Count(), 1);
  EXPECT_EQ(root->NodeValue(), "two");
  root->ChildNodes()->Clear();
  root->AddChild("a");
  root->AddChild("b");
  EXPECT_FALSE(root->IsTextElement());
  // Two element children leave no single text node to read or overwrite, so both directions throw
  // instead of joining or discarding content.
  ExpectError([&] { root->Text(); }, "Element does not contain a single text node");
  ExpectError([&] { root->SetText("x"); }, "Element does not contain a single text node");

  root->SetAttribute("k", "1");
  root->SetAttribute("k", "2");
  EXPECT_EQ(root->AttributeNodes()->Count(), 1);
  XMLNode* attribute = root->AttributeNodes()->First();
  EXPECT_EQ(attribute->Text(), "2");
  // An attribute sits in its element's attribute list but reports no parent, so code cannot climb
  // from an attribute to its element this way.
  EXPECT_EQ(attribute->ParentNode(), nullptr);
  EXPECT_TRUE(attribute->HasChildNodes());
  // The value is one text child, also when someone looks at the child list.
  XMLNodeList* value_nodes = attribute->ChildNodes();
  ASSERT_EQ(value_nodes->Count(), 1);
  EXPECT_EQ(value_nodes->First()->Text(), "2");
  EXPECT_EQ(value_nodes->First()->OwnerDocument(), &document);
  // The child list was fetched before this change. Setting the value again must show through the
  // pointer already held, so the list and the value cannot drift apart.
  root->SetAttribute("k", "3");
  EXPECT_EQ(value_nodes->First()->Text(), "3");
  EXPECT_EQ(root->GetAttribute("k"), "3");
  ExpectError([&] { value_nodes->Add(document.CreateNode("t", XMLNodeType::kText)); },
              "Only one child is allowed in an attribute node");
  // The attribute already has its one child, yet the message is about the parameter and not about
  // the number of children: the wrong node type is reported ahead of the full list.
  ExpectError([&] { value_nodes->Add(document.CreateElement("e")); }, "The parameter is incorrect");
  EXPECT_TRUE(root->HasAttribute("k"));
  EXPECT_FALSE(root->HasAttribute("x"));
  // SetAttributes and Attributes work on the same list as SetAttribute and GetAttribute, so the
  // count stays 1.
  root->SetAttributes("k", "4");
  EXPECT_EQ(root->Attributes("k"), "4");
  EXPECT_EQ(root->AttributeNodes()->Count(), 1);
  // A missing attribute reads as an empty string; HasAttribute is what tells it from one that is
  // present but empty.
  EXPECT_EQ(root->GetAttribute("x"), "");

  ExpectError([&] { document.Node()->SetText("x"); },
              "This operation can not be performed with a node of type DOCUMENT");
  auto instruction = document.CreateNode("t", XMLNodeType::kProcessingInstr, "d");
  // The text of a processing instruction is its data "d", not its target "t".
  EXPECT_EQ(instruction->Text(), "d");
  instruction->SetText("e");
  EXPECT_EQ(instruction->Text(), "e");
}

TEST(CompactNode, ChildChecks) {
  XMLDocument document(true);
  XMLNodeList* top = document.ChildNodes();
  top->Add(document.CreateNode("c", XMLNodeType::kComment));
  document.AddChild("r");
  ExpectError([&] { document.AddChild("s"); },
              "Only one top level element is allowed in an XML document");
  top->Add(document.CreateNode("after", XMLNodeType::kComment));
  // Text is refused directly under the document, though comments are allowed both before and after
  // the top element. The count of 3 below is c, r and after.
  ExpectError([&] { top->Add(document.CreateNode("t", XMLNodeType::kText)); },
              "The parameter is incorrect");
  EXPECT_EQ(top->Count(), 3);
  XMLNode* root = document.DocumentElement();
  EXPECT_EQ(root->NodeName(), "r");

  // A node lives in one list at a time and never inside itself.
  XMLNode* child = root->AddChild("c");
  XMLNode* sibling = root->AddChild("s");
  // The child still belongs to root's list. A node has to be extracted before it can be added
  // elsewhere; Add does not move it.
  ExpectError([&] { sibling->ChildNodes()->Add(child); }, "The parameter is incorrect");
  XMLNode* grandchild = child->AddChild("g");
  // Extract gives the ownership back to the caller and detaches the whole subtree, so the
  // grandchild loses its document as well.
  std::unique_ptr<XMLNode> extracted = root->ChildNodes()->Extract(child);
  EXPECT_EQ(extracted.get(), child);
  EXPECT_EQ(extracted->OwnerDocument(), nullptr);
  EXPECT_EQ(grandchild->OwnerDocument(), nullptr);
  EXPECT_EQ(root->ChildNodes()->Extract(child), nullptr) << "no longer in the list";
  // The extracted node is in no list now, so this refusal comes from the ancestor check alone. The
  // raw pointer leaves the ownership with the local variable, which the next step still needs.
  ExpectError([&] { grandchild->ChildNodes()->Add(extracted.get()); },
              "The parameter is incorrect");
  root->ChildNodes()->Add(std::move(extracted));
  EXPECT_EQ(grandchild->OwnerDocument(), &document);
}

TEST(CompactNodeList, GrowthIndexesAndEditing) {
  XMLDocument document(true);
  XMLNode* root = document.AddChild("r");
  XMLNodeList* list = root->ChildNodes();
  std::vector<int> capacities;
  for (int i = 0; i < 100; ++i) {
    int before = list->Capacity();
    root->AddChild("n" + std::to_string(i));
    if (list->Capacity() != before) capacities.push_back(list->Capacity());
  }
  // Growth goes by 4 up to 12, by 16 up to 76, and then by a quarter rounded down: 76 + 19 = 95
  // and 95 + 23 = 118, which is enough for the 100 nodes. The first node already reports a
  // capacity of 4.
  EXPECT_EQ(capacities, (std::vector<int>{4, 8, 12, 28, 44, 60, 76, 95, 118}));
  ExpectError([&] { list->GetNodeByIndex(100); }, "Node list index out of bounds (100)");
  ExpectError([&] { list->Nodes(-1); }, "Node list index out of bounds (-1)");
  ExpectError([&] { list->Insert(102, document.CreateElement("x")); },
              "Node list index out of bounds (102)");

  EXPECT_EQ(list->IndexOf("n5"), 5);
  EXPECT_EQ(list->FindNode("n7")->NodeName(), "n7");
  EXPECT_EQ(list->Nodes(5)->NextSibling()->NodeName(), "n6");
  EXPECT_EQ(list->Nodes(5)->PreviousSibling()->NodeName(), "n4");
  EXPECT_EQ(list->First()->PreviousSibling(), nullptr);
  EXPECT_EQ(list->Last()->NextSibling(), nullptr);
  // Deleting by name answers the index the node had, or -1 if there is no such name, without an
  // exception.
  EXPECT_EQ(list->Delete("n0"), 0);
  EXPECT_EQ(list->Delete("none"), -1);
  EXPECT_EQ(list->Count(), 99);
  EXPECT_EQ(list->First()->NodeName(), "n1");
  // The list now starts n1, n2, so the exchange puts n2 first. After the insertion below it starts
  // first, n2, n1, which is why the replacement at index 1 returns n2.
  list->Exchange(0, 1);
  EXPECT_EQ(list->First()->NodeName(), "n2");
  list->Insert(0, document.CreateElement("first"));
  EXPECT_EQ(list->First()->NodeName(), "first");
  auto replacement = document.CreateElement("second");
  // The replaced node comes back to the caller as an owning pointer, detached from its parent; the
  // new one takes its index.
  std::unique_ptr<XMLNode> old = list->ReplaceNode(list->Nodes(1), std::move(replacement));
  EXPECT_EQ(old->NodeName(), "n2");
  EXPECT_EQ(old->ParentNode(), nullptr);
  EXPECT_EQ(list->Nodes(1)->NodeName(), "second");
  EXPECT_EQ(list->Remove(list->Nodes(1)), 1);
  list->Clear();
  EXPECT_EQ(list->Count(), 0);
  // Clear gives up the capacity too, unlike deleting nodes one by one, which keeps it.
  EXPECT_EQ(list->Capacity(), 0);
  EXPECT_EQ(list->First(), nullptr);
}

// A list keeps a single node in place and moves to an array at the second; every edit that
// crosses between the two forms keeps the order, the parent links and the capacity.
TEST(CompactNodeList, ListsOfOneAndTwoNodesEditLikeLongerOnes) {
  using Edit = std::function<void(XMLDocument&, XMLNodeList*)>;
  auto add = [](XMLDocument& d, XMLNodeList* l, const char* name) { l->Add(d.CreateElement(name)); };
  struct {
    const char* desc;
    Edit edit;
    const char* names;
    // The capacity expected after the edit. It is 4 even for a list that holds one node or has
    // just lost its only one, so the reported value does not reveal which form is in use.
    int capacity;
  } kCases[] = {
      {"insert before the only node",
       [&](auto& d, auto* l) { add(d, l, "a"); l->Insert(0, d.CreateElement("b")); }, "b a", 4},
      {"insert after the only node",
       [&](auto& d, auto* l) { add(d, l, "a"); l->Insert(1, d.CreateElement("b")); }, "a b", 4},
      {"delete the first of two",
       [&](auto& d, auto* l) { add(d, l, "a"); add(d, l, "b"); l->Delete(0); }, "b", 4},
      {"delete the second of two",
       [&](auto& d, auto* l) { add(d, l, "a"); add(d, l, "b"); l->Delete(1); }, "a", 4},
      {"two, one, then two again",
       [&](auto& d, auto* l) { add(d, l, "a"); add(d, l, "b"); l->Delete(0); add(d, l, "c"); },
       "b c", 4},
      {"exchange two",
       [&](auto& d, auto* l) { add(d, l, "a"); add(d, l, "b"); l->Exchange(0, 1); }, "b a", 4},
      {"extract one of two and append it",
       [&](auto& d, auto* l) { add(d, l, "a"); add(d, l, "b"); l->Add(l->Extract(0)); }, "b a", 4},
      {"delete the only node", [&](auto& d, auto* l) { add(d, l, "a"); l->Delete(0); }, "", 4},
      {"a refused replacement of one of two",
       [&](auto& d, auto* l) {
         add(d, l, "a");
         add(d, l, "b");
         // b is in the list already; a leaves for the check and must come back.
         ExpectError([&] { l->ReplaceNode(l->Nodes(0), l->Nodes(1)); }, "The parameter is incorrect");
       },
       "a b", 4},
      {"five, then down to one",
       [&](auto& d, auto* l) {
         // The fifth node raises the capacity from 4 to 8, and the four deletions after it do not
         // lower it again.
         for (const char* n : {"a", "b", "c", "d", "e"}) add(d, l, n);
         while (l->Count() > 1) l->Delete(0);
       },
       "e", 8},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.desc);
    XMLDocument document(true);
    XMLNode* root = document.AddChild("r");
    XMLNodeList* list = root->ChildNodes();
    c.edit(document, list);
    std::string names;
    // Walking by NextSibling instead of by index also tests the sibling lookup in both forms of
    // the list.
    for (XMLNode* n = list->First(); n != nullptr; n = n->NextSibling()) {
      if (!names.empty()) names += ' ';
      names += n->NodeName();
      EXPECT_EQ(n->ParentNode(), root);
      EXPECT_EQ(n->OwnerDocument(), &document);
    }
    EXPECT_EQ(names, c.names);
    EXPECT_EQ(list->Capacity(), c.capacity);
    // For an emptied list Last must be null, not a leftover pointer to the deleted node.
    EXPECT_EQ(list->Last(), list->Count() > 0 ? list->Nodes(list->Count() - 1) : nullptr);
  }
}

// A load sets attributes in order, and a later name overwrites an earlier attribute of that
// name or local name (b overwrites q:b); so no edit may leave an attribute list that
// would not load back as it is, and one that may, saves and loads back unchanged.
TEST(CompactNodeList, AttributeEditsKeepTheListLoadable) {
  using Edit = std::function<void(XMLDocument&, XMLNodeList*)>;
  struct {
    const char* desc;
    std::vector<const char*> names;  // the attributes before the edit
    Edit edit;
    // True if the edit must throw; saved then shows the attributes exactly as they were before it.
    bool refused;
    const char* saved;  // the element afterwards
  } kCases[] = {
      {"a prefixed name before its local name",
       {"b"},
       [](auto& d, auto* l) { l->Insert(0, d.CreateNode("q:b", XMLNodeType::kAttribute)); },
       true, "<r b=\"1\"/>"},
      {"a prefixed name after its local name",
       {"b"},
       [](auto& d, auto* l) { l->Add(d.CreateNode("q:b", XMLNodeType::kAttribute)); },
       false, "<r b=\"1\" q:b=\"\"/>"},
      {"an exchange that puts the prefixed name first",
       {"b", "q:b"},
       [](auto&, auto* l) { l->Exchange(0, 1); },
       true, "<r b=\"1\" q:b=\"2\"/>"},
      {"an exchange of unrelated names",
       {"b", "c"},
       [](auto&, auto* l) { l->Exchange(0, 1); },
       false, "<r c=\"2\" b=\"1\"/>"},
      {"a rename to a prefixed name before its local name",
       {"x", "b"},
       [](auto&, auto* l) { l->Nodes(0)->SetNodeName("q:b"); },
       true, "<r x=\"1\" b=\"2\"/>"},
      {"a rename to a prefixed name after its local name",
       {"b", "x"},
       [](auto&, auto* l) { l->Nodes(1)->SetNodeName("q:b"); },
       false, "<r b=\"1\" q:b=\"2\"/>"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.desc);
    XMLDocument document(true);
    XMLNode* root = document.AddChild("r");
    int value = 0;
    // Values are numbered in order, so the saved text shows which attribute is which after an
    // exchange. Setting q:b after b adds a second attribute, because a prefixed name does not
    // match the plain one.
    for (const char* name : c.names) root->SetAttribute(name, std::to_string(++value));
    XMLNodeList* list = root->AttributeNodes();
    if (c.refused) {
      ExpectError([&] { c.edit(document, list); }, "The parameter is incorrect");
    } else {
      c.edit(document, list);
    }
    const std::string saved = Saved(document.Node());
    EXPECT_EQ(saved, c.saved);
    XMLDocument reloaded(true);
    // This round trip shows why order matters. From q:b followed by b, the load would let b
    // overwrite q:b and end with one attribute, whereas b followed by q:b keeps both.
    reloaded.LoadFromXML(saved);
    EXPECT_EQ(Saved(reloaded.Node()), saved);
  }
}

// Short names are kept in the node and long ones apart; renaming across that boundary, in
// either direction, keeps the name whole.
TEST(CompactNode, NamesOfAnyLengthSurviveRenaming) {
  // The lengths are 1, 7, 7, 8, 10 and 300, with and without a prefix. All 36 ordered pairs are
  // tried, including a rename to the same name.
  const std::string kNames[] = {"a", "p:abcde", "abcdefg", "abcdefgh", "p:abcdefgh",
                                std::string(300, 'n')};
  for (const std::string& from : kNames) {
    for (const std::string& to : kNames) {
      SCOPED_TRACE(from + " -> " + to);
      XMLDocument document(true);
      XMLNode* element = document.AddChild(from);
      EXPECT_EQ(element->NodeName(), from);
      element->SetNodeName(to);
      EXPECT_EQ(element->NodeName(), to);
      const size_t colon = to.find(':');
      // The local name must follow the new name: "p:abcde" gives "abcde", and a name without a
      // colon is its own local name.
      EXPECT_EQ(element->LocalName(), colon == std::string::npos ? to : to.substr(colon + 1));
      EXPECT_EQ(Saved(document.Node()), "<" + to + "/>");
    }
  }
}

TEST(CompactNodeList, GetNodeByNameCreatesOnlyWhenAsked) {
  XMLDocument document(true);
  XMLNode* root = document.AddChild("r");
  ExpectError([&] { root->ChildNodes()->GetNodeByName("x"); }, "Node \"x\" not found");
  document.SetOptions({XMLDocOption::kNodeAutoCreate});
  XMLNode* created = root->ChildNodes()->GetNodeByName("x");
  EXPECT_EQ(created->NodeName(), "x");
  // The second lookup must find the node made by the first and return the same pointer, not create
  // another.
  EXPECT_EQ(root->ChildNodes()->GetNodeByName("x"), created);
  // The document has its element already, so no second one is made there.
  ExpectError([&] { document.ChildNodes()->GetNodeByName("y"); }, "Node \"y\" not found");
}

TEST(CompactNodeList, AutoIndentAddsLayoutText) {
  XMLDocument document(true);
  document.SetOptions({XMLDocOption::kNodeAutoIndent});
  XMLNode* root = document.AddChild("r");
  XMLNode* a = root->AddChild("a");
  a->AddChild("b");
  root->AddChild("c");
  // The layout consists of real text nodes in the lists, so with this option counts and indexes
  // include them and the saver needs no indentation of its own.
  EXPECT_EQ(Saved(document.Node()), "<r>\r\n  <a>\r\n    <b/>\r\n  </a>\r\n  <c/>\r\n</r>");

  // Add answers Count - 1: the line break after the node, not the node.
  XMLNodeList* children = root->ChildNodes();
  const int count = children->Count();
  // With n nodes before the call, the indentation goes to index n, d to n + 1 and the line break
  // to n + 2. The list ends with n + 3 nodes and the answer is n + 2.
  EXPECT_EQ(children->Add(document.CreateElement("d")), count + 2);
  EXPECT_EQ(children->Nodes(count + 1)->NodeName(), "d");
  // On an empty list the leading line break goes in first, so index 1 is the node's place;
  // a node inserted at an index is followed by the owner's own level.
  XMLNode* e = root->AddChild("e");
  EXPECT_EQ(e->ChildNodes()->Insert(1, document.CreateElement("f")), 1);
  EXPECT_EQ(Saved(e), "<e>\r\n  <f/>\r\n    </e>");
  ExpectError([&] { e->ChildNodes()->Insert(4, document.CreateElement("g")); },
              "Node list index out of bounds (4)");
  // The three nodes are the leading break, f and the closing break. The refused insertion at 4
  // must not leave any layout text of its own behind.
  EXPECT_EQ(e->ChildNodes()->Count(), 3);
}

// Under automatic indentation a replacement checks the new node only once the old one is
// out and the indentation is going in: a refusal takes it all back and puts the old node
// where it was.
TEST(CompactNodeList, RefusedIndentedReplacementLeavesTheListAsItWas) {
  struct {
    const char* desc;
    int children;  // elements under the owner, the first one replaced
    // Both kinds of new node are refused, but for different reasons: one would put an ancestor
    // inside its own descendant, the other is still held by root's list.
    bool ancestor;  // the new node is the owner's parent, else a node in another list
  } kCases[] = {
      {"the only child, by a node in another list", 1, false},
      {"the only child, by the owner's parent", 1, true},
      {"one of two, by a node in another list", 2, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.desc);
    XMLDocument document(true);
    XMLNode* root = document.AddChild("r");
    XMLNode* owner = root->AddChild("s");
    XMLNode* other = root->AddChild("t");
    for (int i = 0; i < c.children; ++i) owner->AddChild(i == 0 ? "a" : "b");
    // The option is switched on only after the tree is built, so the lists hold no layout text.
    // That makes Nodes(0) the element a, and any indentation left by the failed replacement shows
    // up in the count and the saved text.
    document.SetOptions({XMLDocOption::kNodeAutoIndent});
    const std::string before = Saved(root);
    XMLNodeList* list = owner->ChildNodes();
    XMLNode* old = list->Nodes(0);
    ExpectError([&] { list->ReplaceNode(old, c.ancestor ? root : other); },
                "The parameter is incorrect");
    EXPECT_EQ(Saved(root), before);
    EXPECT_EQ(list->Count(), c.children);
    // Looking up the same pointer proves that the original node is back, not a copy with an equal
    // name.
    EXPECT_EQ(list->IndexOf(old), 0);
    EXPECT_EQ(old->ParentNode(), owner);
    EXPECT_EQ(other->ParentNode(), root);
  }
}

TEST(CompactNode, LoadIntoAnElement) {
  XMLDocument document(true);
  XMLNode* root = document.AddChild("r");
  XMLNode* holder = root->AddChild("holder");
  holder->SetAttribute("old", "1");
  // Without only_children the element takes over the tag from the input: its name, attributes and
  // children are all replaced. Whitespace after the closing tag is accepted, while the text in the
  // first bad case below is not.
  holder->LoadFromXML("<item k=\"v\"><x/>text</item> \r\n", false, true);
  EXPECT_EQ(holder->NodeName(), "item");
  EXPECT_FALSE(holder->HasAttribute("old"));
  EXPECT_EQ(holder->GetAttribute("k"), "v");
  EXPECT_EQ(Saved(holder), "<item k=\"v\"><x/>text</item>");

  // Here the input is content only, so two elements side by side are fine, and the last argument
  // false appends them to the existing children. Name and attributes stay.
  holder->LoadFromXML("<y/><z/>", true, false);
  EXPECT_EQ(Saved(holder), "<item k=\"v\"><x/>text<y/><z/></item>");
  std::string children;
  holder->SaveToXML(children, true);
  EXPECT_EQ(children, "<x/>text<y/><z/>");

  struct Case {
    const char* xml;
    bool only_children;
  } const kBad[] = {
      {"<a/>trailing", false}, {"<a/><b/>", false}, {"text", false}, {"", false}, {"<a>", true},
  };
  for (const Case& c : kBad) {
    SCOPED_TRACE(c.xml);
    XMLNode* target = root->AddChild("t");
    target->AddChild("keep");
    ExpectError([&] { target->LoadFromXML(c.xml, c.only_children, true); }, "Xml Parse error");
    // A failed load is not rolled back to the earlier content: the child "keep" is gone, and
    // nothing parsed before the error remains.
    EXPECT_FALSE(target->HasChildNodes());
  }
  auto text = document.CreateNode("t", XMLNodeType::kText);
  ExpectError([&] { text->LoadFromXML("<a/>"); },
              "This operation can not be performed with a node of type ntText");
  EXPECT_EQ(root->XML().substr(0, 9), "<r><item ");
}

}  // namespace
}  // namespace tolvane::compact

namespace TOLVANE_NAMESPACE::compact {
namespace {

// A container element that takes its own tag from the input gets its attributes without
// a name lookup per attribute, which would make a wide tag take hours.
TEST(CompactNode, LoadIntoAnElementWithAWideTag) {
  constexpr int kSize = 200000;
  std::string xml = "<item";
  for (int i = 0; i < kSize; ++i)
    xml += " a" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
  // Both names collide with earlier ones. The second a7 overwrites the value in place, while p:a9
  // becomes an attribute of its own, so the total is kSize + 1.
  xml += " a7=\"again\" p:a9=\"nine\"/>";
  XMLDocument document(true);
  XMLNode* holder = document.AddChild("holder");
  holder->SetAttribute("old", "1");
  holder->LoadFromXML(xml);
  XMLNodeList* attributes = holder->AttributeNodes();
  ASSERT_EQ(attributes->Count(), kSize + 1);
  EXPECT_FALSE(holder->HasAttribute("old"));
  EXPECT_EQ(holder->GetAttribute("a7"), "again");
  // The exact name wins over the later p:a9 with the same local name.
  EXPECT_EQ(holder->GetAttribute("a9"), "9");
  EXPECT_EQ(holder->GetAttribute("p:a9"), "nine");
  // The last numbered attribute is still at index 199999, so the repeated a7 did not move
  // anything.
  EXPECT_EQ(attributes->Nodes(kSize - 1)->Text(), std::to_string(kSize - 1));
  EXPECT_EQ(attributes->Last()->OwnerDocument(), &document);
}

// Both would take hours if a step cost time in proportion to the depth or the width.
TEST(CompactNode, WideAndDeepTreesBuiltByHandStayLinear) {
  constexpr int kSize = 200000;
  XMLDocument document(true);
  XMLNode* root = document.AddChild("r");
  for (int i = 0; i < kSize; ++i) root->AddChild("c");
  int walked = 0;
  // Each step asks for the next sibling; if that searched the list from the start, 200000 nodes
  // would need about 20 billion steps.
  for (XMLNode* n = root->ChildNodes()->First(); n != nullptr; n = n->NextSibling()) ++walked;
  EXPECT_EQ(walked, kSize);

  XMLNode* deepest = root;
  for (int i = 0; i < kSize; ++i) deepest = deepest->AddChild("d");
  deepest->SetText("bottom");
  std::string xml;
  root->SaveToXML(xml);
  // The parts are "<r>", 200000 times "<c/>", as many "<d>" and "</d>" pairs, "bottom" and "</r>":
  // 11 * 200000 + 13 = 2200013 characters. Saving also has to cope with a nesting of 200000
  // levels.
  EXPECT_EQ(xml.size(), 3 + kSize * 4 + kSize * 3 + kSize * 4 + 6 + 4);
}

}  // namespace
}  // namespace tolvane::compact
