// The object properties panel and its dialog over the in-memory server: stored values and their
// fallbacks, the write-back, a refused update, the notification flags and the lock area.

#include "kyr_gui/feature_classes/lock_info_widget.h"
#include "kyr_gui/feature_classes/object_properties.h"

#include "screenshot_support.h"
#include "support.h"

#include "kyr_api-3/exceptions.h"
#include "kyr_api-3/fake_network.h"

#include <gtest/gtest.h>

#include <QDialogButtonBox>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QToolButton>

#include <boost/make_shared.hpp>

#include <cmath>

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientGUI::testing;
using namespace KYR::ClientUtils;
using KYR::DataType;
namespace ex = KYR::exceptions;

// Each test gets a fresh in-memory server with one class, "wells", and one uploaded feature, "w1",
// that has a single vertex. Tests write property values with store() and then open the panel or
// the dialog on that feature over the same admin connection, so what the panel reads is what the
// server holds. The shown() helper turns a panel into four numbers that can be compared with a
// case's expected list.
class ObjectPropertiesTest : public ::testing::Test {
protected:
    void SetUp() override {
        server = FakeServer::create();
        admin = server->connection("admin", "admin");
        admin->connect();
        FeatureClassDetailedDesc cls;
        cls.name = "wells";
        // The owner object is picked by name from the server's own list; if no name matched,
        // cls.owner would stay as it was default-constructed.
        const auto owners = admin->GetOwners();
        for (const auto& o : *owners)
            if (o->getName() == "admin") cls.owner = o;
        cls.setGeomtype(KYR::Geometry::GeometryTypes::PointSet);
        const std::pair<const char*, DataType> properties[] = {{"oname", DataType::Text},
                                                               {"color_red", DataType::Float},
                                                               {"color_green", DataType::Float},
                                                               {"color_blue", DataType::Float},
                                                               {"style_transparency", DataType::Float}};
        // Each description goes into the class under its own name and also into descs, so store()
        // can build its values on the same descriptions the class was created from.
        for (const auto& [name, type] : properties) {
            auto p = boost::make_shared<ObjectPropertyDesc>();
            p->name = name;
            p->type = type;
            cls.objectProperties[name] = p;
            descs[name] = p;
        }
        featureClass = admin->CreateFeatureClass(cls);
        KYR::Geometry::ClientGeometry g;
        g.name = "w1";
        g.geometryType = featureClass->getGeomtype();
        g.vertices = {{1, 2, 3}};
        feature = admin->UploadNewFeature(g, *featureClass, KYR::kInvalidId, false);
        // The panel is handed only a connection and a feature, so the class is attached to the
        // feature here, once for all tests.
        feature->featureClass = featureClass;
    }
    /// Stores the five values; a null `boost::any` stores NULL.
    void store(boost::any name, boost::any red, boost::any green, boost::any blue, boost::any transparency) {
        // The table holds addresses of the by-value parameters, which live until store() returns;
        // the order of the names has to match the order of the parameters.
        const std::pair<const char*, boost::any*> values[] = {{"oname", &name},
                                                             {"color_red", &red},
                                                             {"color_green", &green},
                                                             {"color_blue", &blue},
                                                             {"style_transparency", &transparency}};
        Record row;
        // descs.at() throws std::out_of_range for a name SetUp did not register, so a mistyped
        // attribute fails the test instead of sending an unknown property.
        for (const auto& [attribute, value] : values)
            row[attribute] = boost::make_shared<TableAttributeVal>(descs.at(attribute), *value);
        // The server takes records keyed by geometry id; here there is one entry, holding all five
        // values at once.
        ObjectPropertyValues all;
        all[feature->geometryId] = row;
        admin->UpdateObjectPropertyValues(*featureClass, all);
    }
    // Gives red, green and blue on the 0 to 255 scale and then the transparency in percent, the
    // order used by all expected lists. Despite its name, spnbx_alpha shows transparency: a stored
    // 0.3 reads 30.
    static std::vector<int> shown(const ObjectPropertiesWidget& w) {
        return {w.spnbx_red_absolut->value(), w.spnbx_green_absolut->value(), w.spnbx_blue_absolut->value(),
                w.spnbx_alpha->value()};
    }

    // Collects the messages the dialogs show and hands out the colour answers a test has queued.
    // Being the first member, it is destroyed last, after the connection and the server.
    PrompterScope prompter;
    std::shared_ptr<FakeServer> server;
    NetworkPtr admin;
    FeatureClassDescPtr featureClass;
    std::map<std::string, ObjectPropertyDescPtr> descs;
    FeatureDescPtr feature;
};

TEST_F(ObjectPropertiesTest, StoredValuesAndTheirFallbacks) {
    struct Case {
        const char* what;
        boost::any name, red, green, blue, transparency;
        std::vector<int> expected;
        const char* shownName;  // null: "Unnamed_" and three characters
    } cases[] = {
        {"stored", std::string("w1"), 0.2f, 0.4f, 1.0f, 0.3f, {51, 102, 255, 30}, "w1"},
        {"above one", std::string("w1"), 1.5f, 0.0f, 0.0f, 0.0f, {255, 0, 0, 0}, "w1"},
        {"negative red", std::string("w1"), -0.1f, 0.4f, 1.0f, 0.3f, {204, 204, 204, 30}, "w1"},
        {"negative transparency", std::string("w1"), 0.2f, 0.4f, 1.0f, -0.5f, {51, 102, 255, 0}, "w1"},
        // No stored name: the feature's own name, not a made-up one that a later OK would store.
        {"nulls", boost::any(), boost::any(), 0.4f, 1.0f, boost::any(), {204, 204, 204, 0}, "w1"},
        {"nulls of a feature without a name", boost::any(), boost::any(), 0.4f, 1.0f, boost::any(), {204, 204, 204, 0}, nullptr},
    };
    for (const auto& c : cases) {
        store(c.name, c.red, c.green, c.blue, c.transparency);
        ObjectPropertiesWidget w;
        // Works on a copy, because the last case blanks the name while the fixture's feature has
        // to keep it for the other calls.
        FeatureDesc shownFeature = *feature;
        if (!c.shownName) shownFeature.name.clear();
        ASSERT_NO_THROW(w.LoadObjectProperties(admin, shownFeature)) << c.what;
        EXPECT_EQ(shown(w), c.expected) << c.what;
        if (c.shownName) {
            EXPECT_EQ(w.GetObjectName(), c.shownName) << c.what;
        } else {
            EXPECT_TRUE(w.GetObjectName().startsWith("Unnamed_")) << c.what;
            // The prefix has eight characters, so eleven leaves three for the suffix, whose
            // content is not checked.
            EXPECT_EQ(w.GetObjectName().size(), 11) << c.what;
        }
        // The flag is already set by the load, before any edit; clear() takes it back to false, as
        // the notification test shows.
        EXPECT_TRUE(w.HaveInteractions());
    }
    ObjectPropertiesWidget w;
    // Without a connection, loading and updating both throw NoConnection and do not just leave the
    // panel empty.
    EXPECT_THROW(w.LoadObjectProperties(nullptr, *feature), ex::NoConnection);
    EXPECT_THROW(w.UpdateObjectProperties(nullptr, *feature), ex::NoConnection);
}

// The same conversion as for stored values, but from a geometry in memory and without a
// connection. Here a negative green alone brings the grey, so the rule is not tied to red. An
// empty name leads straight to a made-up one, since there is no feature whose name could step in.
TEST_F(ObjectPropertiesTest, AGeometryFromAFileGivesItsValuesAndTheirFallbacks) {
    struct Case {
        const char* what;
        const char* name;
        KYR::Geometry::ClientGeometry::Color color;
        float transparency;
        std::vector<int> expected;
    } cases[] = {
        {"as read", "w1", {0.2f, 0.4f, 1.0f}, 0.3f, {51, 102, 255, 30}},
        {"negative green", "w1", {0.2f, -0.4f, 1.0f}, 0.3f, {204, 204, 204, 30}},
        {"negative transparency", "w1", {0.2f, 0.4f, 1.0f}, -1.0f, {51, 102, 255, 0}},
        {"no name", "", {0.0f, 0.0f, 0.0f}, 1.0f, {0, 0, 0, 100}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        KYR::Geometry::ClientGeometry g;
        g.setName(c.name);
        g.setColor(c.color);
        g.setTransparency(c.transparency);
        ObjectPropertiesWidget w;
        QSignalSpy changed(&w, &ObjectPropertiesWidget::ValueChanged);
        w.SetFromObjectProperties(&g);
        EXPECT_EQ(shown(w), c.expected);
        if (*c.name) EXPECT_EQ(w.GetObjectName(), QString::fromLatin1(c.name));
        else EXPECT_TRUE(w.GetObjectName().startsWith("Unnamed_") && w.GetObjectName().size() == 11) << w.GetObjectName().toStdString();
        // Only a lower bound, because several fields can change in one fill. It also covers the
        // black case, so filling the panel is reported whatever the colour is.
        EXPECT_GE(changed.count(), 1);
    }
    ObjectPropertiesWidget w;
    w.SetObjectName(QStringLiteral("kept"));
    // A try block instead of EXPECT_THROW, because the message text is compared too; ADD_FAILURE
    // catches the case where nothing is thrown.
    try {
        w.SetFromObjectProperties(nullptr);
        ADD_FAILURE() << "nothing thrown";
    } catch (const ex::KYRRuntimeException& e) {
        EXPECT_STREQ(e.what(), "Parameter ClientGeometry* invalid pointer.");
    }
    // The name set before the call is still there, so the pointer is checked before the name field
    // is touched.
    EXPECT_EQ(w.GetObjectName(), QStringLiteral("kept"));
}

// The dialog loads the stored values when it is built, so a field nobody edits goes back as it
// came. accept() first writes to the server and closes only if that worked; closeAllowed records
// the outcome, and reject() sets it without any write.
TEST_F(ObjectPropertiesTest, WriteBackAndRefusal) {
    store(std::string("w1"), 0.2f, 0.4f, 1.0f, 0.3f);
    Dialog_ModifyObjectProperties dialog(nullptr, admin, *feature);
    EXPECT_EQ(dialog.windowTitle(), "Set objects properties");
    auto* w = dialog.content();
    w->SetObjectName("renamed");
    w->spnbx_alpha->setValue(25);
    dialog.accept();
    EXPECT_EQ(dialog.result(), int(QDialog::Accepted));
    EXPECT_TRUE(dialog.closeAllowed);
    const auto stored = admin->GetObjectPropertyValues(*feature);
    EXPECT_EQ(stored->at("oname")->getAs<std::string>(), "renamed");
    EXPECT_FLOAT_EQ(stored->at("color_red")->getAs<float>(), 0.2f);
    // The transparency passes through an eight-bit alpha: 25 percent leaves 0.75 * 255 = 191.25,
    // which becomes 191, and 1 - 191 / 255 is about 0.25098. Expecting a plain 0.25 would miss by
    // far more than the tolerance.
    EXPECT_NEAR(stored->at("style_transparency")->getAs<float>(), 1 - 191.0 / 255, 1e-6);

    // A refused update keeps the dialog open with the edits and says why; Cancel closes it.
    server->failNextWith<ex::KYRRuntimeException>("UpdateObjectPropertyValues", "value out of range");
    w->SetObjectName("refused");
    // The first accept() left Accepted in the result. Reset to 0, it can show that the second
    // accept() did not close the dialog.
    dialog.setResult(0);
    dialog.accept();
    EXPECT_EQ(dialog.result(), 0);
    EXPECT_FALSE(dialog.closeAllowed);
    EXPECT_EQ(w->GetObjectName(), "refused");
    // Has to be an ASSERT, since back() on an empty list is undefined behaviour.
    ASSERT_FALSE(prompter->messages.empty());
    EXPECT_EQ(prompter->messages.back().icon, QMessageBox::Critical);
    EXPECT_TRUE(prompter->messages.back().text.contains(
        QString("Error executing update on geometry with id=%1. <br/><br/> Detailed message: <br/> value out of range")
            .arg(feature->geometryId)))
        << prompter->messages.back().text.toStdString();
    // The server still has the name from the first accept(), while the panel goes on showing the
    // refused one.
    EXPECT_EQ(admin->GetObjectPropertyValues(*feature)->at("oname")->getAs<std::string>(), "renamed");
    dialog.reject();
    EXPECT_TRUE(dialog.closeAllowed);
    EXPECT_EQ(dialog.result(), int(QDialog::Rejected));
    // The close flag is reachable as the dialog's second base.
    EXPECT_EQ(static_cast<StateDependendCloseDialog*>(dialog.qt_metacast("StateDependendCloseDialog")),
              static_cast<StateDependendCloseDialog*>(&dialog));
}

TEST_F(ObjectPropertiesTest, ColourConventionsAndNotification) {
    ObjectPropertiesWidget w;
    QSignalSpy changed(&w, &ObjectPropertiesWidget::ValueChanged);
    QSignalSpy renamed(&w, &ObjectPropertiesWidget::ObjNameChanged);
    // Between startIntialisation() and intialisationFinished() the panel holds back ValueChanged
    // but still emits ObjNameChanged, so a listener to the name hears about it even while the
    // panel is being filled.
    w.startIntialisation();
    w.SetColor(QColor::fromRgbF(0.2, 0.4, 1.0, 0.2));
    w.SetObjectName("quiet");
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(renamed.count(), 1);
    EXPECT_EQ(shown(w), (std::vector<int>{51, 102, 255, 20}));
    // SetColor() reads the alpha of its argument as transparency, while GetColor() returns it as
    // opacity. The 0.2 passed in shows as 20 percent and comes back as 0.8 * 255 = 204, so a
    // colour from GetColor() cannot be given to SetColor() unchanged.
    EXPECT_EQ(w.GetColor().alpha(), 204);
    w.intialisationFinished();
    EXPECT_FALSE(w.HaveInteractions());

    // Moving the slider stands for a user's edit: the spin box follows, the signal is no longer
    // held back, the interaction flag is set and the button is repainted with the opacity 204.
    w.slider_red->setValue(10);
    EXPECT_EQ(w.spnbx_red_absolut->value(), 10);
    EXPECT_GE(changed.count(), 1);
    EXPECT_TRUE(w.HaveInteractions());
    EXPECT_TRUE(w.btn_browser_color->styleSheet().contains("rgba(10, 102, 255, 204)"));

    // A cancelled colour choice changes nothing; a chosen one keeps the transparency.
    changed.clear();
    prompter->colorAnswers.push_back(std::nullopt);
    w.BrowseColor();
    EXPECT_EQ(changed.count(), 0);
    prompter->colorAnswers.push_back(QColor(1, 2, 3));
    w.BrowseColor();
    // QColor(1, 2, 3) is fully opaque, yet the transparency stays at 20, so only the three
    // channels are taken from the chosen colour.
    EXPECT_EQ(shown(w), (std::vector<int>{1, 2, 3, 20}));

    changed.clear();
    // clear() changes every field and still emits no ValueChanged. It ends at black with full
    // transparency, which differs from the grey and 0 used for missing values.
    w.clear();
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(shown(w), (std::vector<int>{0, 0, 0, 100}));
    EXPECT_EQ(w.GetObjectName(), "");
    EXPECT_FALSE(w.HaveInteractions());
}

TEST_F(ObjectPropertiesTest, LockAreaShowsALockWidgetPerLock) {
    ObjectPropertiesWidget w;
    // isVisible() is false for any child of a window that is not shown, so the visibility checks
    // below need the panel on screen.
    w.show();
    QSignalSpy lockChanged(&w, &ObjectPropertiesWidget::LockStateChanged);
    auto locks = makeList<LockInfo>();
    for (const char* user : {"alice", "bob", "carol"}) {
        auto lock = boost::make_shared<LockInfo>();
        lock->userName = user;
        lock->message = "editing";
        // Comparing with a std::string compares the characters; two char pointers would compare
        // addresses. State 2 is titled as partly locked and state 1 as fully locked.
        lock->lockState = user == std::string("bob") ? 2 : 1;
        locks->push_back(lock);
    }
    w.setLockInfo(locks, admin, nullptr);
    EXPECT_TRUE(w.scrlArea_lock_info->isVisible());
    ASSERT_EQ(w.lockWidgets().size(), 3u);
    EXPECT_EQ(w.lockWidgets()[1]->lbl_lock_user_value->text(), "bob");
    EXPECT_EQ(w.lockWidgets()[1]->grb_lock->title(), "This Geometry is partly locked");
    EXPECT_EQ(w.lockWidgets()[2]->grb_lock->title(), "This Geometry is fully locked");
    // The lock widgets are children of the scroll area's contents, so Qt deletes them with the
    // panel.
    EXPECT_EQ(w.lockWidgets()[1]->parentWidget(), w.scrollAreaWidgetContents);
    // Fewer locks: the widgets are reused, the surplus hidden, not destroyed.
    auto* first = w.lockWidgets()[0];
    locks->resize(1);
    w.setLockInfo(locks, admin, nullptr);
    // lockWidgets() keeps its three entries for a single lock, so its size is the most locks shown
    // so far, not the present number; visibility tells which entries count.
    ASSERT_EQ(w.lockWidgets().size(), 3u);
    EXPECT_EQ(w.lockWidgets()[0], first);
    EXPECT_TRUE(w.lockWidgets()[0]->isVisible());
    EXPECT_FALSE(w.lockWidgets()[1]->isVisible());
    EXPECT_FALSE(w.lockWidgets()[2]->isVisible());
    // A lock widget's change of lock state reaches the host.
    emit w.lockWidgets()[0]->LockStateChanged();
    EXPECT_EQ(lockChanged.count(), 1);
    // An empty list, not a null one, hides the whole lock area.
    w.setLockInfo(makeList<LockInfo>(), admin, nullptr);
    EXPECT_FALSE(w.scrlArea_lock_info->isVisible());

    // Loading shows the lock held on the feature.
    store(std::string("w1"), 0.2f, 0.4f, 1.0f, 0.3f);
    admin->LockGeometry({feature->geometryId}, "surveying");
    Dialog_ModifyObjectProperties dialog(nullptr, admin, *feature);
    dialog.show();
    ASSERT_EQ(dialog.content()->lockWidgets().size(), 1u);
    const auto shownLock = dialog.content()->lockWidgets()[0]->lockInfo();
    // Stops the test here if there is no lock, before the pointer is dereferenced.
    ASSERT_TRUE(shownLock);
    EXPECT_EQ(shownLock->message, "surveying");
    EXPECT_EQ(dialog.content()->lockWidgets()[0]->lbl_lock_user_value->text(), "admin");
    // The dialog scrolls its contents; the lock lies below what its first view shows.
    dialog.scrollArea->ensureWidgetVisible(dialog.content()->lockWidgets()[0]->lbl_lock_user_value);
    // QImage::save() does not create directories, so the target has to exist first.
    QDir().mkpath(QStringLiteral(KYR_GUI_SCREENSHOT_DIR));
    const QImage shot = dialog.grab().toImage();
    EXPECT_TRUE(shot.save(QStringLiteral(KYR_GUI_SCREENSHOT_DIR "/object_properties.png")));
    EXPECT_TRUE(KYR::ClientGUI::testing::showsText(shot, dialog, *dialog.content()->lockWidgets()[0]->lbl_lock_user_value, "admin"));
}

}  // namespace
