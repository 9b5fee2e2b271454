// The fixture of tests that run batches in the test process: a settings store, a data folder of
// their own (so no installed ffmpeg copy of the user's runs) and no debug log.
#pragma once

#include <gtest/gtest.h>

#include "common/TestEnv.h"
#include "common/TestFiles.h"
#include "common/TestStore.h"

class BatchTestFixture : public ::testing::Test {
protected:
    TestTempDir dir;
    TestStoreScope store;
    TestEnvScope appData{"_APPDATA_OVERRIDE", dir.file("app")};
    TestEnvScope debug{"MARVONI_DEBUG", nullptr};
};
