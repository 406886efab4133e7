// The compact document's one-pass parser, shared by the document's and the nodes' loads.
// It cuts the input into markup by searching delimiters in a sliding 8192-byte window,
// raises the document's events and, given a container node, builds the tree under it.
#pragma once

#include <string_view>

#include "compactxml/string_list.h"
#include "compactxml/xml_node.h"
#include "platform/build_variant.h"
#include "platform/stream.h"

namespace TOLVANE_NAMESPACE::compact {

class XMLDocument;

// The read chunk and the initial window size.
inline constexpr int64_t kXmlReadBufferSize = 8192;

// Parses stream from its position to its end. container nullptr is SAX mode; with
// container_tag_in_stream the input's first element stands for the container itself
// (the container must then be an element). document may be nullptr (a free node):
// default options apply and no event is raised. A CustomMemoryStream or MemoryStream is
// scanned in place, without the window's copy; events, errors, the tree and the stream's
// final position are those of the window. Its memory must then stay as it is until the
// parse returns (a handler must not write to that stream).
void ParseStream(XMLDocument* document, platform::Stream& stream, XMLNode* container,
                 bool container_tag_in_stream);

// Rejoins attribute fields that the splitter cut apart around "=": a name, "=" and a
// value; a name ending in "=" and a value; a name and a field starting with "=".
void JoinAttributeTokens(StringList& list);

}  // namespace tolvane::compact
