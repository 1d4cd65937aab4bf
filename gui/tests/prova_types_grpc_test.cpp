// Property values of a model-tree element of every editable data type, against the stand-in: a
// description made, a value entered in the value model, stored, and read back both by a new
// connection and by the model loaded again; a second value entered replaces the first.

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/model_tree/prova_model.h"
#include "kyr_gui/model_tree/prova_view.h"

#include "conformance.h"
#include "support.h"

#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientUtils;
using KYR::ClientGUI::testing::takeServerAnswers;

struct TypeCase {
    const char* name;
    KYR::DataType type;
    QVariant first;
    QVariant second;
    /// The stored value as text, as a new connection reads it.
    std::string storedSecond;
};
void PrintTo(const TypeCase& c, std::ostream* out) { *out << c.name; }

class ProVaTypesTest : public ::testing::TestWithParam<TypeCase> {};

int rowOf(ProVaModel& model, const std::string& name) {
    for (int r = 0; r < model.rowCount(); ++r)
        if (model.getNameOfRow(model.index(r, 0)) == name) return r;
    return -1;
}

/// A description of `type` named "typed_<name>" and an element at the top of the tree, on a fresh
/// administrator connection that the catalog holds, with the value model read anew.
struct TypedNode {
    NetworkPtr connection;
    DiVaPropertyDescPtr desc;
    std::string name;
    LinkedElement node;
    ProVaModel* model = nullptr;
};
void makeTypedNode(const char* name, KYR::DataType type, TypedNode& out) {
    out.connection = kyr_api3_conformance::grpcTarget().freshAdminConnection();
    ASSERT_TRUE(out.connection->isConnected());
    const auto user = out.connection->getCurrentKYRUser();
    DiVaPropertyDesc request;
    request.name = out.name = std::string("typed_") + name;
    request.type = type;
    request.ownerId = user->getId();
    out.desc = out.connection->CreateDiVaPropertyDesc(request);
    ASSERT_TRUE(out.desc);
    Element e;
    e.name = "typed_node";
    e.ownerId = user->getId();
    out.node.element = out.connection->CreateElement(e, false);
    out.node.link = *out.connection->CreateLinkAdjacency(0, out.node.element->id, LinkTargetType::Element, e.ownerId, 0);

    auto* catalog = Catalog::getInstance();
    catalog->setConnection(out.connection);
    catalog->resetProVaModelFromNetwork();
    ASSERT_TRUE(takeServerAnswers());
    out.model = catalog->getProVaModel();
    ASSERT_TRUE(out.model);
}

/// The values of the node's description as a new connection reads them, as text.
std::vector<std::string> storedValues(const TypedNode& t) {
    auto fresh = t.connection->fork();
    std::vector<std::string> stored;
    const auto listed = fresh->ListDiVaPropertyValues(t.node);
    for (const auto& v : *listed)
        if (v->getDescId() == t.desc->id && v->getLinkedElementId() == t.node.link.linkId) stored.push_back(v->ToString());
    return stored;
}

TEST_P(ProVaTypesTest, AValueEnteredIsStoredAndReadBackAndASecondOneReplacesIt) {
    const auto& c = GetParam();
    TypedNode t;
    ASSERT_NO_FATAL_FAILURE(makeTypedNode(c.name, c.type, t));
    auto* catalog = Catalog::getInstance();
    auto* model = t.model;
    const auto& desc = t.desc;
    const auto& node = t.node;
    model->loadValuesOfElement(node);
    ASSERT_TRUE(takeServerAnswers());
    int row = rowOf(*model, t.name);
    ASSERT_GE(row, 0);
    EXPECT_EQ(model->data(model->index(row, 1)).toString().toStdString(), TableAttributeDesc::DTypeToDMString(desc->getType()));
    EXPECT_FALSE(model->data(model->index(row, 2)).isValid()) << "an empty value shows something";

    for (const QVariant& entered : {c.first, c.second}) {
        row = rowOf(*model, t.name);
        ASSERT_TRUE(model->setData(model->index(row, 2), entered)) << entered.toString().toStdString();
        ASSERT_TRUE(takeServerAnswers());
    }

    // A new connection reads the second value alone.
    EXPECT_EQ(storedValues(t), std::vector<std::string>{c.storedSecond});

    // The model loaded again shows it, typed.
    model->loadValuesOfElement(node);
    ASSERT_TRUE(takeServerAnswers());
    row = rowOf(*model, t.name);
    ASSERT_GE(row, 0);
    const QVariant shown = model->data(model->index(row, 2));
    EXPECT_EQ(shown, c.second) << shown.toString().toStdString();
    catalog->dropConnections();
}

INSTANTIATE_TEST_SUITE_P(ProVaTypesOverGrpc, ProVaTypesTest,
                         ::testing::Values(TypeCase{"Bool", KYR::DataType::Bool, QVariant(true), QVariant(false), "false"},
                                           TypeCase{"Int32", KYR::DataType::Int32, QVariant(-7), QVariant(2147483647),
                                                    "2147483647"},
                                           TypeCase{"Int64", KYR::DataType::Int64, QVariant(qlonglong(-7)),
                                                    QVariant(qlonglong(9007199254740993LL)), "9007199254740993"},
                                           TypeCase{"Float", KYR::DataType::Float, QVariant(1.5), QVariant(-0.25), "-0.25"},
                                           TypeCase{"Double", KYR::DataType::Double, QVariant(12.5),
                                                    QVariant(6378137.125), "6378137.125"},
                                           TypeCase{"Text", KYR::DataType::Text, QVariant(QStringLiteral("sand")),
                                                    QVariant(QStringLiteral("Ton, grau; \"fett\"")),
                                                    "Ton, grau; \"fett\""}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the value typed into the cell's editor ----------------------------------------------------

struct TypedCase {
    const char* name;
    /// The type the description is made with, as the dialog's type box offers it.
    KYR::DataType type;
    const char* typed;
    std::string stored;
};
void PrintTo(const TypedCase& c, std::ostream* out) { *out << c.name; }

class ProVaTypedTest : public ::testing::TestWithParam<TypedCase> {};

// The user double-clicks the value cell, types and leaves it: the delegate's editor writes the
// value, which the server stores. An "int" description comes back from the server as a 64-bit
// integer one, and its cell is edited as an integer all the same.
TEST_P(ProVaTypedTest, AValueTypedIntoTheCellIsStored) {
    const auto& c = GetParam();
    TypedNode t;
    ASSERT_NO_FATAL_FAILURE(makeTypedNode(c.name, c.type, t));
    auto* catalog = Catalog::getInstance();
    auto* model = t.model;
    const auto& node = t.node;
    model->loadValuesOfElement(node);
    ASSERT_TRUE(takeServerAnswers());
    ManageProVaView view;
    auto* proxy = new ProVaViewFilterProxyModel(&view, true, false);
    proxy->setSourceModel(model);
    view.setModel(proxy);
    auto* delegate = new ProVaItemDelegate(&view);
    view.setItemDelegate(delegate);
    QModelIndex cell;
    for (int r = 0; r < proxy->rowCount(); ++r)
        if (model->getNameOfRow(proxy->mapToSource(proxy->index(r, 0))) == t.name) cell = proxy->index(r, 2);
    ASSERT_TRUE(cell.isValid());

    std::unique_ptr<QWidget> editor(delegate->createEditor(view.viewport(), QStyleOptionViewItem(), cell));
    ASSERT_TRUE(editor);
    delegate->setEditorData(editor.get(), cell);
    QWidget* input = editor.get();
    if (auto* spin = qobject_cast<QAbstractSpinBox*>(input)) {
        spin->selectAll();
        input = spin;
    } else if (auto* line = qobject_cast<QLineEdit*>(input)) {
        line->clear();
    }
    QTest::keyClicks(input, QString::fromLatin1(c.typed));
    ASSERT_NO_THROW(delegate->setModelData(editor.get(), proxy, cell));
    ASSERT_TRUE(takeServerAnswers());

    EXPECT_EQ(storedValues(t), std::vector<std::string>{c.stored});
    catalog->dropConnections();
}

INSTANTIATE_TEST_SUITE_P(ProVaTypedOverGrpc, ProVaTypedTest,
                         ::testing::Values(TypedCase{"Bool", KYR::DataType::Bool, "yes", "true"},
                                           TypedCase{"Int", KYR::DataType::Int32, "-42", "-42"},
                                           TypedCase{"Double", KYR::DataType::Double, "2.5", "2.5"},
                                           TypedCase{"Text", KYR::DataType::Text, "clay", "clay"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
