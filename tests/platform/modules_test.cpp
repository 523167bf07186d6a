// The platform's modules: found beside the program and loaded, and every way one can be missing
// (no file, a file that is no library, no entry, another build) leaves the service to its
// fallback instead of a crash.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/common/modules.h"
#include "platform/configdialog.h"
#include "platform/desktop.h"
#include "platform/gtkboxes.h"
#include "platform/httpget.h"
#include "platform/midi/midiports.h"
#include "platform/midiout.h"

namespace fs = std::filesystem;

namespace vell::platform {
namespace {

// VELL_BIN_DIR comes from the build and names the folder of the built programs. The fake module
// library is found at ../lib from there.
const std::string kBin = VELL_BIN_DIR;

// A headless backend needs no display. The error text is dropped because callers only check for a
// null result.
std::unique_ptr<Backend> HeadlessBackend() {
  BackendOptions options;
  options.headless = true;
  std::string error;
  return CreateBackend(options, error);
}

// Points the module search at a new, empty folder, so no real module is found unless a test copies
// one in. TearDown passes nullopt to bring back the default search.
class ModulesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vell_modules_" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // Each folder is given with a trailing '/', so a file name can be appended directly.
    detail::SetModuleFolders(std::vector<std::string>{dir_.string() + "/"});
  }
  void TearDown() override {
    detail::SetModuleFolders(std::nullopt);
    fs::remove_all(dir_);
  }
  fs::path dir_;
};

TEST_F(ModulesTest, TheBuiltModulesLoadFromBesideTheProgram) {
  // This test restores the default search, which looks beside the program, so the real built
  // modules are found.
  detail::SetModuleFolders(std::nullopt);
  std::string error;
  EXPECT_TRUE(detail::LoadModuleTable<detail::DesktopModule>(detail::kDesktopModule, detail::kDesktopEntry, error))
      << error;
  EXPECT_TRUE(detail::LoadModuleTable<detail::SynthModule>(detail::kSynthModule, detail::kSynthEntry, error)) << error;
  EXPECT_TRUE(detail::LoadModuleTable<detail::HttpModule>(detail::kHttpModule, detail::kHttpEntry, error)) << error;
  EXPECT_TRUE(detail::ModuleFound(detail::kSynthModule));
}

// Sets up one case for each way a module can fail: no file, a file that is not a library, a
// library without the requested entry, and a library whose entry belongs to another build. The
// same fake library serves as both the HTTP and the synthesizer module, so it has the synthesizer
// entry but not the HTTP one.
TEST_F(ModulesTest, AModuleThatCannotServeSaysWhy) {
  std::ofstream(dir_ / "libvelldesktop.so") << "not a shared library";
  fs::copy_file(kBin + "/../lib/libfake_module.so", dir_ / "libvellsynth.so");
  fs::copy_file(kBin + "/../lib/libfake_module.so", dir_ / "libvellhttp.so");
  struct Case {
    const char* file;
    const char* entry;
    const char* says;
  };
  for (const Case c : {Case{"libvellnone.so", "vellNoneModule", "libvellnone.so is missing"},
                       Case{detail::kDesktopModule, detail::kDesktopEntry, "cannot be loaded"},
                       Case{detail::kHttpModule, detail::kHttpEntry, "has no vellHttpModule"},
                       Case{detail::kSynthModule, detail::kSynthEntry, "is of another build"}}) {
    std::string error;
    EXPECT_EQ(detail::LoadModule(c.file, c.entry, 8, error), nullptr) << c.file;
    EXPECT_NE(error.find(c.says), std::string::npos) << c.file << ": " << error;
    // Asked again: the same answer, without trying again.
    std::string again;
    EXPECT_EQ(detail::LoadModule(c.file, c.entry, 8, again), nullptr);
    // The second error text equals the first word for word, so the failure and its message are
    // remembered for each module.
    EXPECT_EQ(again, error);
  }
}

// The fixture's folder is empty here, so the synthesizer is missing: opening fails with a reason,
// and no port of the synth kind is listed.
TEST_F(ModulesTest, WithoutTheSynthesizerNoPortOpensAndTheListLeavesItOut) {
  std::string error;
  EXPECT_FALSE(SynthAvailable());
  EXPECT_EQ(OpenSynth("/nonexistent.sf2", error), nullptr);
  EXPECT_NE(error.find("the synthesizer cannot be created"), std::string::npos) << error;
  for (const MidiPortInfo& p : MidiOutPorts()) EXPECT_NE(p.kind, MidiPortInfo::kSynth) << p.name;
  // Present but of another build: listed (its file is there), and opening it fails.
  fs::copy_file(kBin + "/../lib/libfake_module.so", dir_ / "libvellsynth.so");
  // Sets the folders again after the copy, so the lookup does not reuse the "missing" answer it
  // gave before the file existed.
  detail::SetModuleFolders(std::vector<std::string>{dir_.string() + "/"});
  EXPECT_TRUE(SynthAvailable());
  EXPECT_EQ(OpenSynth("/nonexistent.sf2", error), nullptr);
  EXPECT_NE(error.find("is of another build"), std::string::npos) << error;
}

// Without the HTTP module, a plain http address fails because the client cannot start. An ftp
// address is refused on its scheme before any module is needed, so that refusal stays the same.
TEST_F(ModulesTest, WithoutTheHttpClientDownloadsFailAndRefusalsStay) {
  struct Case {
    const char* url;
    HttpEnd end;
    const char* says;
  };
  for (const Case c : {Case{"http://127.0.0.1:9/x", HttpEnd::kFailed, "the HTTP client could not start"},
                       Case{"ftp://127.0.0.1/x", HttpEnd::kRefused, "only http and https"}}) {
    HttpRequest r;
    r.url = c.url;
    r.loopback_only = true;
    HttpDownload d(r);
    // The download runs asynchronously. It is polled up to 500 times at 2 ms, about one second,
    // before the test gives up.
    for (int i = 0; i < 500 && !d.Finished(); ++i) usleep(2000);
    ASSERT_TRUE(d.Finished()) << c.url;
    EXPECT_EQ(d.End(), c.end) << c.url;
    EXPECT_NE(d.Error().find(c.says), std::string::npos) << d.Error();
  }
}

// Without the desktop module, each desktop service declines or fails. The warning sink collects
// the reason, and stderr only gets the dialog log lines.
TEST_F(ModulesTest, WithoutTheDesktopModuleTheDialogsFallBack) {
  // The registered backend's warning sink (the player's warning channel) takes the reason, once.
  std::unique_ptr<Backend> backend = HeadlessBackend();
  ASSERT_TRUE(backend);
  std::vector<std::string> warnings;
  backend->SetWarningSink([&warnings](const std::string& text) { warnings.push_back(text); });
  // Registering the backend routes PlatformWarning to its sink. It is unregistered before the
  // warning count is checked.
  SetPlatform(backend.get());
  ::testing::internal::CaptureStderr();
  // Boxes: the backend's own (the presenter declines).
  UseGtkMessageBoxes();
  // The presenter returning false means it declined the box, leaving it to the backend.
  EXPECT_FALSE(GetMessageBoxPresenter()("Cap", "Text", MbButtons::YesNo, MbIcon::Question, 0, std::nullopt));
  SetMessageBoxPresenter(nullptr);
  // Choosers: a cancel; a scripted one still takes and logs its answer.
  std::unique_ptr<IFileDialogs> dialogs = NewGtkFileDialogs(true, {"/tmp/a.txt"}, "");
  std::string chosen;
  EXPECT_FALSE(dialogs->Choose(FileDialogKind::Open, "Text (*.txt)|*.txt", "", chosen));
  EXPECT_FALSE(dialogs->Choose(FileDialogKind::Folder, "", "", chosen));
  EXPECT_TRUE(chosen.empty());
  // The settings dialog: refused with the reason; a wrong script is still named first.
  struct NoModel : ConfigDialogModel {
    bool Checked() const override { return false; }
    void SetChecked(bool) override {}
    int Position() const override { return 1; }
    void SetPosition(int) override {}
    std::string DelayLabel() const override { return ""; }
    bool DelayEnabled() const override { return false; }
    int PortIndex() const override { return 0; }
    void SetPortIndex(int) override {}
    void Ok() override {}
  } model;
  std::string error;
  EXPECT_FALSE(RunConfigDialog({}, model, "ok", error));
  EXPECT_NE(error.find("the settings dialog cannot be shown"), std::string::npos) << error;
  EXPECT_FALSE(RunConfigDialog({}, model, "jump", error));
  EXPECT_NE(error.find("unknown action \"jump\""), std::string::npos) << error;
  EXPECT_FALSE(SetDesktopWallpaper("/tmp/vell wall.png", 0));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("filedialog: open | Text (*.txt)|*.txt | /tmp/a.txt\n"), std::string::npos) << err;
  EXPECT_NE(err.find("filedialog: folder |  | \n"), std::string::npos) << err;
  SetPlatform(nullptr);
  // Said once, not at every box, and not on stderr as well.
  ASSERT_EQ(warnings.size(), 1u);
  // rfind with position 0 checks that the warning starts with this prefix.
  EXPECT_EQ(warnings[0].rfind("the desktop's dialogs are unavailable: ", 0), 0u) << warnings[0];
  EXPECT_EQ(err.find("dialogs are unavailable"), std::string::npos) << err;
}

// With no backend registered, or with one registered without a sink, PlatformWarning writes
// "vellplayer: " and the text to stderr, converted from Shift-JIS to UTF-8.
TEST(PlatformWarningTest, WithoutABackendOrASinkWarningsGoToStderr) {
  std::unique_ptr<Backend> backend = HeadlessBackend();
  ASSERT_TRUE(backend);
  std::vector<std::string> taken;
  backend->SetWarningSink([&taken](const std::string& text) { taken.push_back(text); });
  // Not registered (or registered without a sink): stderr.
  for (bool registered : {false, true}) {
    if (registered) {
      // The sink is cleared before registering, so the second pass checks a registered backend
      // without a sink.
      backend->SetWarningSink(nullptr);
      SetPlatform(backend.get());
    }
    ::testing::internal::CaptureStderr();
    PlatformWarning("no toolkit: \x83\x65\x83\x58\x83\x67");  // Shift-JIS: "test" in katakana
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "vellplayer: no toolkit: \u30c6\u30b9\u30c8\n");
  }
  SetPlatform(nullptr);
  // The sink was replaced before any warning was raised, so it must have received nothing.
  EXPECT_TRUE(taken.empty());
}

}  // namespace
}  // namespace vell::platform
