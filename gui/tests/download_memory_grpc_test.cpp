// Memory around large downloads from the main window against the stand-in server program: once
// the last transfer of a large surface has ended (as 3D Tiles and as OBJ), the program holds about
// what it held before, not a share of what the transfers needed at their peak (the C library's
// heaps keep large freed buffers unless they were mapped on their own).

#include "conformance.h"

#include "kyr_gui/download/selection_widget.h"

#include "class_table_support.h"
#include "grpc_support.h"
#include "support.h"

#include "kyr_api-3/file_records.h"

#include <QDir>
#include <QFile>
#include <QListView>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientUtils;
using namespace KYR::ClientGUI::testing;
namespace G = KYR::Geometry;
using FT = G::IFileSerialisable;

/// A field of /proc/self/status ("VmRSS", "VmHWM") in MiB.
double statusMiB(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field + ":", 0) == 0) return std::stod(line.substr(field.size() + 1)) / 1024.0;
    return -1;
}

bool sanitized() {
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#endif
#endif
    return false;
}

TEST(DownloadMemoryGrpcTest, AfterTheLastTransferOfALargeSurfaceTheProgramHoldsAboutWhatItHeldBefore) {
    if (sanitized()) GTEST_SKIP() << "the sanitizer's allocator keeps freed memory by design";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A TSurf grid of 500 x 500 vertices: about half a million triangles.
    const int n = 500;
    const QString surface = dir.filePath(QStringLiteral("big.ts"));
    {
        std::ofstream out(surface.toStdString());
        out << "GOCAD TSurf 1\nHEADER {\nname: big\n}\nTFACE\n";
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i)
                out << "VRTX " << j * n + i + 1 << ' ' << 500000 + i * 10 << ' ' << 5500000 + j * 10 << ' '
                    << (i * 7 + j * 3) % 50 << '\n';
        for (int j = 0; j + 1 < n; ++j)
            for (int i = 0; i + 1 < n; ++i) {
                const int a = j * n + i + 1, b = a + 1, c = a + n, d = c + 1;
                out << "TRGL " << a << ' ' << b << ' ' << d << "\nTRGL " << a << ' ' << d << ' ' << c << '\n';
            }
        out << "END\n";
    }
    auto admin = kyr_api3_conformance::grpcTarget().freshAdminConnection();
    ASSERT_TRUE(admin->isConnected());
    const auto cls = createClass(*admin, "memory_surfaces", G::GeometryTypes::Tin);
    ASSERT_NO_FATAL_FAILURE(uploadGocad(*admin, *cls, surface, G::GeometryTypes::Tin));
    QFile::remove(surface);

    PrompterScope prompter;
    StandInMainWindow window;
    ASSERT_TRUE(openMainWindow(window, admin));
    auto* selection = window->selectionWidget;
    const auto download = [&](int type) {
        ASSERT_TRUE(waitFor([&] { return classRow(*window.get(), QStringLiteral("memory_surfaces")) >= 0 && StandInMainWindow::idle(); }));
        ASSERT_TRUE(tickClass(*window.get(), QStringLiteral("memory_surfaces")));
        ASSERT_TRUE(waitFor([&] { return selection->selectionTable->model()->rowCount() == 1; }));
        ASSERT_TRUE(chooseByKeys(*selection->combobox_SaveFileType, type));
        QTemporaryDir out;
        ASSERT_TRUE(out.isValid());
        prompter->messages.clear();
        prompter->fileAnswers = {out.path()};
        QTest::mouseClick(selection->toolButton_getSelectedFeature, Qt::LeftButton);
        ASSERT_TRUE(waitFor([&] { return StandInMainWindow::idle() && !QDir(out.path()).isEmpty(); }, 240000));
        EXPECT_TRUE(prompter->messages.empty()) << prompter->messages.front().text.toStdString();
    };
    // A first round loads what every download needs once (writers, their tables).
    download(FT::OBJ);
    QTest::qWait(200);
#if defined(__GLIBC__)
    ::malloc_trim(0);  // the baseline without pages freed before
#endif
    const double before = statusMiB("VmRSS");
    { std::ofstream("/proc/self/clear_refs") << "5"; }  // the peak counts from here
    for (const int type : {int(FT::TILES3D), int(FT::OBJ)}) {
        SCOPED_TRACE(type);
        download(type);
    }
    QTest::qWait(500);
    const double after = statusMiB("VmRSS");
    const double peak = statusMiB("VmHWM");
    ASSERT_GT(before, 0);
    const double kept = after - before, needed = peak - before;
    // Within a few tens of MiB of the start, however much the transfers needed at their peak.
    EXPECT_LT(kept, 20 + 0.05 * needed) << "before " << before << " MiB, peak " << peak << " MiB, after " << after << " MiB";
}

}  // namespace
