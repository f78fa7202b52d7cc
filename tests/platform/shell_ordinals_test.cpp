/*
 * Exercises the shell calls for menu bars, the input panel and the UI font size, mostly by setting
 * a value with one call and reading it back with another. The records carry their own size, and a
 * call given a wrong size returns false. The settings live outside the tests and outlast them, so
 * the font size test restores the default at its end.
 */
#include "core/shell_ordinals.h"

#include <gtest/gtest.h>

namespace {

TEST(ShellOrdinalsTest, MenuBarsNeedAWellFormedRecord)
{
    MenuBarInfo info;
    info.size = 36;
    info.parent = kMainWindowHandle;
    info.flags = 1;
    ASSERT_TRUE(ShellCreateMenuBar(info));
    EXPECT_EQ(info.menuBar, kMenuBarHandle);

    MenuBarInfo dialog = info;
    // The flags decide which bar is made: 1 gave the main handle above, 0x10 gives the dialog one.
    dialog.flags = 0x10;
    dialog.toolBarId = 106;
    ASSERT_TRUE(ShellCreateMenuBar(dialog));
    EXPECT_EQ(dialog.menuBar, kDialogMenuBarHandle);

    MenuBarInfo badSize = info;
    badSize.size = 32;
    badSize.menuBar = 0;
    EXPECT_FALSE(ShellCreateMenuBar(badSize));
    MenuBarInfo noParent = info;
    noParent.parent = 0;
    EXPECT_FALSE(ShellCreateMenuBar(noParent));
}

TEST(ShellOrdinalsTest, TheInputPanelReportsWhatWasSet)
{
    // Without a host window the screen is the phone's 240 x 320.
    InputPanelInfo info;
    info.flags = kInputPanelShown;
    ASSERT_TRUE(ShellInputPanelInfo(kInputPanelSetInfo, 0, info, 0));
    InputPanelInfo read;
    ASSERT_TRUE(ShellInputPanelInfo(kInputPanelGetInfo, 0, read, 0));
    EXPECT_EQ(read.flags & kInputPanelShown, kInputPanelShown);
    // The panel takes the bottom of the screen, so the visible desktop ends exactly where the
    // panel begins; once it is lowered, the desktop reaches 320 again.
    EXPECT_EQ(read.visibleDesktop.bottom, 320 - kInputPanelHeight);
    EXPECT_EQ(read.panel.top, 320 - kInputPanelHeight);
    EXPECT_EQ(read.panel.right, 240);

    ASSERT_TRUE(ShellInputPanelPreference(kMainWindowHandle, 1));  // panel down
    ASSERT_TRUE(ShellInputPanelInfo(kInputPanelGetInfo, 0, read, 0));
    EXPECT_EQ(read.flags & kInputPanelShown, 0u);
    EXPECT_EQ(read.visibleDesktop.bottom, 320);

    InputPanelInfo wrongSize;
    wrongSize.size = 40;
    EXPECT_FALSE(ShellInputPanelInfo(kInputPanelGetInfo, 0, wrongSize, 0));
    EXPECT_FALSE(ShellInputPanelInfo(7, 0, read, 0));

    ASSERT_TRUE(ShellSetInputMode(kMainWindowHandle, 7));
    EXPECT_EQ(ShellInputMode(), 7);
    EXPECT_EQ(ShellLoadImageFile(u"\\a.jpg"), 0u);
    EXPECT_NE(ShellNotifyWindow(0x80000002u, u"System\\State\\Phone", u"Status", kMainWindowHandle, 0x401, 0), 0u);
}


TEST(ShellOrdinalsTest, TheUIFontSizeComesFromItsSetting)
{
    int32_t size = 0;
    ASSERT_TRUE(ShellGetUIMetrics(kUIMetricFontSize, size));
    EXPECT_EQ(size, kDefaultUIFontSize);
    EXPECT_FALSE(ShellGetUIMetrics(1, size));
    ShellSetUIFontSize(20);
    ASSERT_TRUE(ShellGetUIMetrics(kUIMetricFontSize, size));
    EXPECT_EQ(size, 20);
    // A size of zero makes the query fail instead of returning 0.
    ShellSetUIFontSize(0);
    EXPECT_FALSE(ShellGetUIMetrics(kUIMetricFontSize, size));
    ShellSetUIFontSize(kDefaultUIFontSize);
}

}  // namespace
