// The one switch between the two builds of every library: the default one and the 8-bit
// one that tolvane-static links (CMake defines TOLVANE_8BIT for the _8bit targets and
// whatever links them).
//
// Code asks kEightBit, with if constexpr, where only what it does differs; #ifdef
// TOLVANE_8BIT stays only where the declarations themselves differ (a type, a function
// that one build has and the other has not).
//
// The 8-bit build declares everything in an inline namespace of its own: its names read
// the same in the source (tolvane::text::Encoding) but its symbols are tolvane::v8bit::...
// A unit compiled for one build and linked against the other build's libraries then fails
// to link instead of mixing two different definitions of one class without a word.
// Every file that declares something in the libraries' namespaces opens them through
// TOLVANE_NAMESPACE: namespace TOLVANE_NAMESPACE::text { ... }.
#pragma once

#ifdef TOLVANE_8BIT
#define TOLVANE_NAMESPACE tolvane::inline v8bit
#else
#define TOLVANE_NAMESPACE tolvane
#endif

namespace TOLVANE_NAMESPACE::platform {

#ifdef TOLVANE_8BIT
inline constexpr bool kEightBit = true;
#else
inline constexpr bool kEightBit = false;
#endif

}  // namespace TOLVANE_NAMESPACE::platform
