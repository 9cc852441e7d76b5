// The build's version, kept in the binary so that a bug report can name
// the build it comes from: `strings toklist | grep 'toklist '`, or what(1)
// on the BSDs, which looks for the "@(#)" mark. Nothing reads it when
// toklist runs (arguments are ignored, so no option prints it), and it is
// a translation unit of its own, so that a new commit rebuilds this file
// alone. The build passes TOKLIST_VERSION_TEXT (VERSION, and the commit
// of a development build).

#include "config.h"

#ifndef TOKLIST_VERSION_TEXT
#define TOKLIST_VERSION_TEXT "unknown"
#endif

namespace toklist {

[[TOKLIST_KEEP]] extern const char version_line[] = "@(#)toklist " TOKLIST_VERSION_TEXT;

} // namespace toklist
