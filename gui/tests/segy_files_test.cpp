// SEG-Y scans of self-made files through the core: a 3D volume and a 2D line written by segyio
// are scanned into the record, shown in the settings dialog, browsed and plotted, and rescanned
// with the dialog's overrides and with default settings.

#include "kyr_gui/sections/segy_plots.h"
#include "kyr_gui/sections/segy_settings.h"
#include "kyr_gui/frame/task.h"

#include "segy_fixture.h"
#include "support.h"

#include "kyr_api-3/core_file_operations.h"
#include "kyr_api-3/exceptions.h"
#include "kyr_api-3/network_interface.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>

#include <cmath>
#include <cstdlib>
#include <fstream>

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientUtils;
using KYR::ClientGUI::testing::waitFor;
namespace ex = KYR::exceptions;


class SegyFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        previous = FileOperations::install(makeCoreFileOperations());
        const std::string script = dir.filePath("make_segy.py").toStdString();
        for (const char* kind : {"3d", "2d", "rev2", "trace-dt", "no-dt"}) {
            const std::string path = dir.filePath(QString::fromLatin1(kind) + ".sgy").toStdString();
            ASSERT_TRUE(KYR::ClientGUI::testing::makeSegyFile(script, kind, path)) << kind;
        }
    }
    void TearDown() override {
        waitFor([] { return TaskManager::getInstance()->runningTaskCount() == 0; });
        FileOperations::install(previous);
    }
    std::string path(const char* name) const { return dir.filePath(QString::fromLatin1(name)).toStdString(); }
    static boost::shared_ptr<KYR::Geometry::FileWrappingGeometry> geometryWith(const SEGYInfoPtr& info) {
        auto geometry = boost::make_shared<KYR::Geometry::FileWrappingGeometry>();
        geometry->filePath = info->file_path;
        geometry->segySettings = info;
        return geometry;
    }

    QTemporaryDir dir;
    std::shared_ptr<FileOperations> previous;
};

TEST_F(SegyFilesTest, AVolumeIsScannedShownBrowsedAndPlotted) {
    const SEGYInfoPtr info = NetworkInterface::ParseSEGYHeader(path("3d.sgy"));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->file_path, path("3d.sgy"));
    ASSERT_EQ(info->trace_headers.size(), 12u);
    EXPECT_EQ(info->samples_z, 6);
    EXPECT_DOUBLE_EQ(info->sample_interval, 0.004);
    EXPECT_EQ(info->z_axis_domain, 1);
    EXPECT_EQ(info->trace_format, 5);
    EXPECT_DOUBLE_EQ(info->coordinate_scaling, -100);
    EXPECT_EQ(info->inline_min, 20);
    EXPECT_EQ(info->inline_max, 22);
    EXPECT_EQ(info->crossline_min, 100);
    EXPECT_EQ(info->crossline_max, 103);
    EXPECT_EQ(info->samples_per_inline, 4);
    EXPECT_EQ(info->samples_per_crossline, 3);
    EXPECT_NEAR(info->origin_x, 45000, 1e-6);
    EXPECT_NEAR(info->origin_y, 67800, 1e-6);
    EXPECT_NEAR(std::hypot(info->inline_step_x, info->inline_step_y), 25, 1e-6);
    EXPECT_NEAR(std::hypot(info->crossline_step_x, info->crossline_step_y), 12.5, 1e-6);
    EXPECT_NEAR(info->inline_end_x, 45075, 1e-6);
    EXPECT_FALSE(info->binary_header_text.empty());
    EXPECT_FALSE(info->header_text.empty());
    // The trace headers are the file's: inline and crossline numbers at their standard places.
    EXPECT_EQ(info->trace_headers[5]->getInlineNumber(), 21);
    EXPECT_EQ(info->trace_headers[5]->getCrosslineNumber(), 101);
    EXPECT_EQ(info->trace_headers[5]->int32At(9), 1021);

    SEGYSettingsDialog dialog(nullptr, geometryWith(info), false);
    dialog.show();
    EXPECT_EQ(dialog.sampleZInput->text(), "6");
    EXPECT_EQ(dialog.inlineOriginInput->text(), "20");
    EXPECT_EQ(dialog.crosslineEndInput->text(), "103");
    EXPECT_EQ(dialog.originXInput->text(), "45000.000");
    EXPECT_EQ(dialog.traceHeaderBox->toPlainText().toStdString(), info->trace_headers[0]->StringifyByteOrder());
    dialog.prevTraceButton->click();
    EXPECT_EQ(info->current_trace_index, 11u);
    EXPECT_EQ(dialog.traceHeaderBox->toPlainText().toStdString(), info->trace_headers[11]->StringifyByteOrder());

    const auto* table = dialog.plotsDialog()->content()->table();
    ASSERT_EQ(table->rowCount(), 12);
    EXPECT_EQ(table->item(5, 1)->text(), "21");
    EXPECT_EQ(table->item(5, 2)->text(), "101");
    EXPECT_EQ(table->item(5, 3)->text(), "45025.00");
    EXPECT_EQ(table->item(5, 4)->text(), "67812.50");

    // Rescan with the field record number as the inline number: the scan reads it from there.
    dialog.lineByteCheckBox->setChecked(true);
    dialog.CDPXInput->clear();
    QTest::keyClicks(dialog.CDPXInput, "9");
    dialog.btnRescan->click();
    ASSERT_TRUE(waitFor([&] { return dialog.inlineOriginInput->text() == "1020"; }));
    EXPECT_EQ(info->inline_max, 1022);
    EXPECT_EQ(info->inline_no_bidx, 9);
    EXPECT_EQ(dialog.getInfo().get(), info.get());
    ASSERT_TRUE(waitFor([&] { return table->item(0, 1) && table->item(0, 1)->text() == "1020"; }));

    // The default rescan forgets the override.
    dialog.btnRescanDefault->click();
    ASSERT_TRUE(waitFor([&] { return dialog.inlineOriginInput->text() == "20"; }));
    EXPECT_EQ(info->inline_no_bidx, 189);
    EXPECT_FALSE(dialog.lineByteCheckBox->isChecked());
}

TEST_F(SegyFilesTest, ALineAndFilesThatCannotBeScanned) {
    const SEGYInfoPtr info = NetworkInterface::ParseSEGYHeader(path("2d.sgy"));
    ASSERT_EQ(info->trace_headers.size(), 10u);
    EXPECT_EQ(info->samples_per_inline, 10);
    EXPECT_EQ(info->samples_per_crossline, 1);
    EXPECT_EQ(info->crossline_min, 500);
    EXPECT_EQ(info->crossline_max, 509);

    SEGYSettingsDialog dialog(nullptr, geometryWith(info), true);
    EXPECT_EQ(info->dimensionality, 2);
    const auto traces = SEGYInfo2TraceData(*info);
    ASSERT_EQ(traces.size(), 10u);
    EXPECT_DOUBLE_EQ(traces[9].x, 45090);
    EXPECT_DOUBLE_EQ(traces[9].y, 67845);
    EXPECT_EQ(traces[9].crosslineNumber, 509);

    // A rescan of a file that is gone fails in its task and leaves the record as it was.
    ASSERT_TRUE(QFile::remove(QString::fromStdString(path("2d.sgy"))));
    dialog.btnRescan->click();
    ASSERT_TRUE(waitFor([] { return TaskManager::getInstance()->runningTaskCount() == 0; }));
    EXPECT_EQ(info->trace_headers.size(), 10u);
    EXPECT_EQ(dialog.crosslineEndInput->text(), "509");

    // Files that are not SEG-Y, and settings the core refuses, fail as members of the exception family.
    std::ofstream(path("text.sgy")) << "not a seismic file";
    EXPECT_THROW(NetworkInterface::ParseSEGYHeader(path("text.sgy")), ex::KYRRuntimeException);
    auto refused = boost::make_shared<SEGYInfo>(*NetworkInterface::ParseSEGYHeader(path("3d.sgy")));
    refused->inline_no_bidx = 239;
    EXPECT_THROW(NetworkInterface::ParseSEGYHeaderWithOptions(refused), ex::KYRRuntimeException);
    refused->inline_no_bidx = 0;
    EXPECT_THROW(NetworkInterface::ParseSEGYHeaderWithOptions(refused), ex::KYRInvalidArgument);
}

// A revision 2 file gives its interval of 12.5 µs in the extended field (the 16-bit one holds
// 12): the scan takes the extended one and the dialog shows it as 1.25e-05.
TEST_F(SegyFilesTest, ARevisionTwoIntervalIsScannedAndShownWithItsFraction) {
    const SEGYInfoPtr info = NetworkInterface::ParseSEGYHeader(path("rev2.sgy"));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->z_axis_domain, 1);
    EXPECT_DOUBLE_EQ(info->sample_interval, 12.5e-6);
    SEGYSettingsDialog dialog(nullptr, geometryWith(info), false);
    EXPECT_EQ(dialog.stepZInput->text(), "1.25e-05");
    // The revision 1 volume keeps its 16-bit interval.
    EXPECT_DOUBLE_EQ(NetworkInterface::ParseSEGYHeader(path("3d.sgy"))->sample_interval, 0.004);
}

// A file whose binary header gives no interval is scanned at the interval its reading takes (the
// first trace header's, else 4 ms, as segyio reads it), never 0, which the dialog would hand
// back to the reading as the user's interval.
TEST_F(SegyFilesTest, AnIntervalTheBinaryHeaderLacksIsScannedAsTheFileIsRead) {
    EXPECT_DOUBLE_EQ(NetworkInterface::ParseSEGYHeader(path("trace-dt.sgy"))->sample_interval, 0.002);
    EXPECT_DOUBLE_EQ(NetworkInterface::ParseSEGYHeader(path("no-dt.sgy"))->sample_interval, 0.004);
}

}  // namespace
