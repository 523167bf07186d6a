// Data tables in the real player, headless: a game loads a tab-separated file, converts through a
// table, saves; a later run loads the saved tables (dropping one made before the load) while the
// status table keeps counting the runs; vellc table dump reads the same cells from "save.dat".
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "tests/common/vardump.h"

namespace fs = std::filesystem;

namespace {

const std::string kBin = VELL_BIN_DIR;
const std::string kSrc = std::string(VELL_TEST_SOURCE_DIR) + "/tests/saved/tables";

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

int RunCommand(const std::string& cmd) {
  const int rc = std::system(cmd.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

class TablesPlayer : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vell_tables_" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    ASSERT_EQ(RunCommand(kBin + "/vellc game build " + kSrc + " -o " + (dir_ / "game").string() + " >/dev/null"), 0);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // One headless run; its variables by name.
  std::map<std::string, std::string> Play(const std::string& name) {
    const fs::path vars = dir_ / (name + ".txt");
    EXPECT_EQ(RunCommand(kBin + "/VellPlayer --headless --strict --fixed-delta 16 --ticks 30 --dump-vars " + vars.string() +
                  " " + (dir_ / "game").string() + " >/dev/null 2>" + (dir_ / "err.txt").string()),
              0)
        << ReadAll(dir_ / "err.txt");
    return vell::testing::ReadVars(vars);
  }
  std::string Vellc(const std::string& args, int want_rc = 0) {
    const fs::path out = dir_ / "out.txt";
    EXPECT_EQ(RunCommand(kBin + "/vellc " + args + " >" + out.string() + " 2>&1"), want_rc) << args;
    return ReadAll(out);
  }
  fs::path dir_;
};

TEST_F(TablesPlayer, LoadConvertSaveLoadRestart) {
  auto first = Play("first");
  // The file, a search and the table of conversions.
  const std::pair<const char*, const char*> want[] = {
      {"loaded_ok", "TRUE"},   {"fruit_count", "3"},     {"located", "TRUE"},      {"mikan_price", "80"},
      {"c_round_even", "2"},   {"c_round_up", "4"},      {"c_int_cut", "1234"},    {"c_flag_str", "TRUE"},
      {"c_str_int", "0"},      {"c_float_str", "0.25"},  {"c_str_flag", "FALSE"},  {"c_jcut", "あい"},
      {"c_float_flag", "TRUE"}, {"after_price", "80"},   {"after_tables", "3"},    {"after_active", "fruit"},
      {"stale_price", "-1"},   {"visits", "1"},
  };
  for (const auto& [name, value] : want) EXPECT_EQ(first[name], value) << name;

  // The saved slot holds the tables as they were at the save (みかん still 80), the status the
  // run counter; both read back outside the player with the same cells.
  const fs::path save = dir_ / "game" / "save.dat";
  EXPECT_EQ(Vellc("table dump " + save.string() + " --slot 1 --table fruit"),
            "name str 10\tprice int\tweight float\tsweet bool\n"
            "りんご\t120\t0.3\tTRUE\n"
            "みかん\t80\t0.1\tTRUE\n"
            "lemon\\\\tea\t95\t0.25\tFALSE\n");
  EXPECT_EQ(Vellc("table dump " + save.string() + " --status"), "# table visits status 1\nrun int\n1\n");
  const std::string all = Vellc("table dump " + save.string());
  EXPECT_NE(all.find("# slot 1\n# table fruit status 0\n"), std::string::npos) << all;
  EXPECT_NE(all.find("# table conv status 0\ni int\tf float\tb bool\ts str 4\n0\t0.25\tFALSE\tあい\n"),
            std::string::npos)
      << all;
  EXPECT_NE(all.find("# status\n# table visits status 1\n"), std::string::npos) << all;
  Vellc("table dump " + save.string() + " --slot 7", 1);
  Vellc("table dump " + save.string() + " --slot 1 --status", 2);

  // A dump loads back in a game: the dump of the dump is the same text.
  {
    std::ofstream tsv(dir_ / "fruit.tsv", std::ios::binary);
    tsv << Vellc("table dump " + save.string() + " --slot 1 --table fruit --sjis");
  }
  EXPECT_EQ(Vellc("table dump " + (dir_ / "fruit.tsv").string()),
            Vellc("table dump " + save.string() + " --slot 1 --table fruit"));

  // Later runs load slot 1: the saved price comes back, the table made before the load is gone,
  // and the status table has counted every run.
  for (int run = 2; run <= 3; ++run) {
    auto later = Play("run" + std::to_string(run));
    EXPECT_EQ(later["after_price"], "80") << run;
    EXPECT_EQ(later["after_tables"], "3") << run;
    EXPECT_EQ(later["stale_price"], "-1") << run;
    EXPECT_EQ(later["after_active"], "fruit") << run;
    EXPECT_EQ(later["visits"], std::to_string(run)) << run;
  }
  EXPECT_EQ(Vellc("table dump " + save.string() + " --status"), "# table visits status 1\nrun int\n1\n2\n3\n");
}

TEST_F(TablesPlayer, ANewGameDropsTheOrdinaryTables) {
  fs::remove_all(dir_ / "game");
  ASSERT_EQ(RunCommand(kBin + "/vellc game build " + kSrc + "_reset -o " + (dir_ / "game").string() + " >/dev/null"), 0);
  auto vars = Play("reset");
  EXPECT_EQ(vars["phase"], "1");
  EXPECT_EQ(vars["count_before"], "2");
  EXPECT_EQ(vars["count_after"], "1");
  EXPECT_EQ(vars["active_after"], "");
  EXPECT_EQ(vars["status_rows"], "1");
}

TEST_F(TablesPlayer, TableCheckReportsLinesThatDoNotFit) {
  {
    std::ofstream tsv(dir_ / "bad.tsv", std::ios::binary);
    tsv << "id int\tw float\tname str 3\n1\t2.5\tabc\nx\t1\n\n4\t5\tabcd\textra\n";
  }
  EXPECT_EQ(Vellc("table check " + (dir_ / "bad.tsv").string(), 1),
            "header: id int\tw float\tname str 3\n"
            "3: id: \"x\" is not an integer\n"
            "5: 4 cells for 3 fields\n"
            "5: name: 4 bytes, cut to 3\n");
  {
    std::ofstream tsv(dir_ / "good.tsv", std::ios::binary);
    tsv << "id int\n1\n";
  }
  EXPECT_EQ(Vellc("table check " + (dir_ / "good.tsv").string()), "header: id int\n");
  {
    std::ofstream tsv(dir_ / "nohead.tsv", std::ios::binary);
    tsv << "\n1\n";
  }
  Vellc("table check " + (dir_ / "nohead.tsv").string(), 1);
  Vellc("table check", 2);
  Vellc("table dump --bogus x.tsv", 2);
  EXPECT_NE(Vellc("table --help").find("table dump FILE"), std::string::npos);
}

}  // namespace
