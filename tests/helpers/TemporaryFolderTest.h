#pragma once

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

// A fixture with a fresh, empty folder for files a test writes; removed afterwards.
class TemporaryFolderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = folderName.getFile();
        folder.createDirectory();
    }

    void TearDown() override { folder.deleteRecursively(); }

    juce::TemporaryFile folderName;
    juce::File folder;
};
