#pragma once
// Checks of a form's controls: each named control's class, text and place in its layout, and the
// order in which Tab walks the named controls. They hold for a form built in code and for the
// same form generated from a Designer file, so they show that a move between the two kept it.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QBoxLayout>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QSplitter>
#include <QStringList>
#include <QWidget>

#include <initializer_list>
#include <string>

namespace KYR::ClientGUI::testing {

/// One named control: its class, its text (button, label, group title; a line edit's placeholder)
/// and its place ("grid r,c" with a span "rxc" when over one cell, "form r label|field|span",
/// "box i", "splitter i"; empty: not checked).
struct Control {
    const char* name;
    const char* className;
    QString text;
    QString place;
};

inline QString textOf(const QWidget* w) {
    if (auto* b = qobject_cast<const QAbstractButton*>(w)) return b->text();
    if (auto* l = qobject_cast<const QLabel*>(w)) return l->text();
    if (auto* g = qobject_cast<const QGroupBox*>(w)) return g->title();
    if (auto* e = qobject_cast<const QLineEdit*>(w)) return e->placeholderText();
    return QString();
}

inline bool placeIn(const QLayout* layout, const QWidget* w, QString* out) {
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (item->widget() == w) {
            if (auto* grid = qobject_cast<const QGridLayout*>(layout)) {
                int r = 0, c = 0, rs = 0, cs = 0;
                grid->getItemPosition(i, &r, &c, &rs, &cs);
                *out = QStringLiteral("grid %1,%2").arg(r).arg(c);
                if (rs != 1 || cs != 1) *out += QStringLiteral(" %1x%2").arg(rs).arg(cs);
            } else if (auto* form = qobject_cast<const QFormLayout*>(layout)) {
                int r = 0;
                QFormLayout::ItemRole role = QFormLayout::LabelRole;
                form->getItemPosition(i, &r, &role);
                const char* roles[] = {"label", "field", "span"};
                *out = QStringLiteral("form %1 %2").arg(r).arg(QLatin1String(roles[role]));
            } else {
                *out = QStringLiteral("box %1").arg(i);
            }
            return true;
        }
        if (item->layout() && placeIn(item->layout(), w, out)) return true;
    }
    return false;
}

inline QString placeOf(const QWidget* w) {
    const QWidget* parent = w->parentWidget();
    if (!parent) return QString();
    if (auto* splitter = qobject_cast<const QSplitter*>(parent))
        return QStringLiteral("splitter %1").arg(splitter->indexOf(const_cast<QWidget*>(w)));
    QString place;
    if (parent->layout() && placeIn(parent->layout(), w, &place)) return place;
    return QStringLiteral("none");
}

inline void expectControls(const QWidget& form, std::initializer_list<Control> controls) {
    for (const Control& c : controls) {
        const auto* w = form.findChild<QWidget*>(QString::fromLatin1(c.name));
        ASSERT_NE(w, nullptr) << c.name;
        EXPECT_TRUE(w->inherits(c.className)) << c.name << " is a " << w->metaObject()->className();
        EXPECT_EQ(textOf(w).toStdString(), c.text.toStdString()) << c.name;
        if (!c.place.isEmpty()) {
            EXPECT_EQ(placeOf(w).toStdString(), c.place.toStdString()) << c.name;
        }
    }
}

/// The named widgets that take focus by Tab, in the order Tab reaches them from the form.
inline QStringList tabChain(QWidget& form) {
    QStringList names;
    for (QWidget* w = form.nextInFocusChain(); w && w != &form; w = w->nextInFocusChain()) {
        if (!(w->focusPolicy() & Qt::TabFocus) || w->objectName().isEmpty() || !form.isAncestorOf(w)) continue;
        // The line edit inside a spin box or an editable combobox is the box's own.
        if (qobject_cast<QAbstractSpinBox*>(w->parentWidget()) || qobject_cast<QComboBox*>(w->parentWidget())) continue;
        names << w->objectName();
    }
    return names;
}

/// The names of `tabChain`, separated by spaces.
inline std::string tabOrder(QWidget& form) { return tabChain(form).join(QLatin1Char(' ')).toStdString(); }

}  // namespace KYR::ClientGUI::testing
