// webdrop runs for months and logs a line for every file and pass: its memo
// must stop growing, whatever the number of lines.
#include "gateways/webdrop/app.h"
#include "gateways/webdrop/form.h"
#include "support/qt_app.h"
#include "support/tempdir.h"

#include <QCoreApplication>
#include <QPlainTextEdit>
#include <gtest/gtest.h>

#include <fstream>
#include <malloc.h>
#include <string>
#include <unistd.h>

namespace {

long residentBytes() {
    long pages = 0, resident = 0;
    std::ifstream("/proc/self/statm") >> pages >> resident;
    return resident * ::sysconf(_SC_PAGESIZE);
}

TEST(WebdropMemo, MemoryAfterTenThousandLinesStaysNearMemoryAfterAHundred) {
#ifdef __SANITIZE_ADDRESS__
    // AddressSanitizer holds freed memory in its quarantine, so the resident
    // size says nothing of what the memo keeps; the plain build measures it.
    GTEST_SKIP() << "resident size is not the program's own under AddressSanitizer";
#endif
    support::qtApp();
    support::TempDir dir("webdrop-memo");
    webdrop::App app({}, dir.root());
    auto* memo = app.form().findChild<QPlainTextEdit*>("Memo1");
    ASSERT_NE(memo, nullptr);

    // A line as long as a mirror pass writes them: a path and a result.
    const QString line = QStringLiteral("11:22:33 Uploading file: /logs/status/Kitchen/Temperature sensor 1.txt -> ok");
    auto add = [&](int n, int from) {
        for (int i = 0; i < n; ++i) memo->appendPlainText(line + QString::number(from + i));
        QCoreApplication::processEvents();
    };
    add(100, 0);
    ::malloc_trim(0);
    const long after100 = residentBytes();
    add(9900, 100);
    ::malloc_trim(0);
    const long after10000 = residentBytes();

    EXPECT_LT(after10000 - after100, 2L * 1024 * 1024)
        << "after 100 lines " << after100 << " B, after 10000 " << after10000 << " B";
    // The newest lines are the ones kept.
    EXPECT_TRUE(memo->toPlainText().endsWith(line + "9999"));
    EXPECT_FALSE(memo->toPlainText().contains(line + "0\n"));
}

} // namespace
