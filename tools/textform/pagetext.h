// The readable text form of pages, project settings and install settings (UTF-8), used by
// the authoring side: one command a line, indentation as the indent level, "#" comments.
// Dumping a file and compiling the text gives back the identical bytes.
#pragma once

#include <string>

#include "common/installset.h"
#include "common/vellbase.h"
#include "player/scenario/pages.h"
#include "player/scenario/project.h"

namespace vell {

// An error in a text source; the message (UTF-8) names the file and the line.
class ETextError : public Exception {
 public:
  using Exception::Exception;
};

// Pages. The system-function table must be installed (names of function calls).
std::string PageToText(TPage& page);
void TextToPage(const std::string& utf8, const std::string& file_label, TPage& page);

// One expression as it appears in the text form: "{text}", "{}" or the literal operation
// list "{! ...}" when no text compiles back to exactly the stored operations.
std::string ExprToText(const TVellParser& e);
// Parses the inside of the braces (without them) into e. Raises Exception (Shift-JIS
// compiler messages, or a UTF-8 description) on errors.
void TextToExpr(const std::string& inner_utf8, TVellParser& e);

std::string ProjectToText(const TProjectSetting& s);
void TextToProject(const std::string& utf8, const std::string& file_label, TProjectSetting& s);

std::string InstallSetToText(const TVellInstallSet& s);
void TextToInstallSet(const std::string& utf8, const std::string& file_label, TVellInstallSet& s);

// Shift-JIS bytes as a quoted UTF-8 string with escapes (\" \\ \n \r \t \xHH), and back.
std::string QuoteSjis(const std::string& sjis);

}  // namespace vell
