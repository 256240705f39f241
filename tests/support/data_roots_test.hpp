#pragma once
// A test with the two real data roots under a scratch folder that XDG_DATA_HOME points at.
#include <gtest/gtest.h>

#include <filesystem>

#include "main/data_roots.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace orvel::testing {

class DataRootsTest : public ::testing::Test {
 protected:
  DataRootsTest()
      : env_("XDG_DATA_HOME", scratch_.path().string()),
        roots_(app::data_roots_under(scratch_.path())) {}

  const std::filesystem::path& own() const { return roots_.local; }
  const std::filesystem::path& sibling() const { return roots_.existing; }
  const app::DataRoots& roots() const { return roots_; }
  const std::filesystem::path& scratch() const { return scratch_.path(); }

 private:
  TempDir scratch_;
  ScopedEnv env_;
  app::DataRoots roots_;
};

}  // namespace orvel::testing
