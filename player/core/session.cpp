#include "player/core/session.h"

namespace vell {
namespace {

// The session of this thread (nullptr: the process's own).
thread_local TSession* t_session = nullptr;

}  // namespace

TSession::~TSession() {
  // The parts close with this session bound: what they reach as they close is their own.
  // The display objects go first, the file manager last.
  TSessionScope scope(*this);
  TextHookOutput.Reset();
  Display.Reset();
  DisplayParts.Reset();
  ReadMarks.Reset();
  Histories.Reset();
  SaveParts.Reset();
  ImageCache.Reset();
  Wipes.Reset();
  FontPixels.Reset();
  MediaManagers.Reset();
  MidiClock.Reset();
  Mixer.Reset();
  Files.Reset();
}

TSession& Session() {
  if (t_session) return *t_session;
  static TSession process;
  return process;
}

TSessionScope::TSessionScope(TSession& session)
    : saved_(t_session), saved_files_(BindThreadFileManager(&session.Files.Ensure())) {
  t_session = &session;
}

TSessionScope::~TSessionScope() {
  t_session = saved_;
  BindThreadFileManager(saved_files_);
}

}  // namespace vell
