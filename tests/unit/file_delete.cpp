// Deleting the shown file without the question: files that cannot be deleted stay, silently.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QFile>

#include "platform/FileDelete.h"
#include "support/TestSupport.h"

using testing_support::Sandbox;

TEST(DeleteShownFile, AWritableFileGoesAtOnce)
{
    Sandbox sandbox;
    const QString path = sandbox.write("a.bmp", "BM");
    EXPECT_TRUE(DeleteShownFile(path, false));
    EXPECT_FALSE(QFile::exists(path));
}

TEST(DeleteShownFile, ReadOnlyOrGoneStaysWithoutAnError)
{
    Sandbox sandbox;
    const QString readOnly = sandbox.write("kept.bmp", "BM");
    ASSERT_EQ(::chmod(QFile::encodeName(readOnly).constData(), 0444), 0);
    EXPECT_FALSE(DeleteShownFile(readOnly, false));
    EXPECT_TRUE(QFile::exists(readOnly));
    EXPECT_FALSE(DeleteShownFile(sandbox.file("gone.bmp"), false));
    EXPECT_FALSE(DeleteShownFile(QString(), false));
}
