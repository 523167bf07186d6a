/*
 * Runs TransferDisplayState over a stream with a skipping or a printing archiver at the given
 * revision.
 */
#include "player/saved/objstates.h"

namespace vell {

void SkipDisplayState(TStream& s, int32_t revision) {
  TArchiveSkipper a(s, revision);
  TransferDisplayState(a);
}

void PrintDisplayState(TStream& s, int32_t revision, std::string& out, std::string (*text)(const std::string&)) {
  TArchivePrinter a(s, revision, out, text);
  TransferDisplayState(a);
}

}  // namespace vell
