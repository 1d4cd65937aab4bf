#pragma once
// Drags between the GUI's trees carry keys only; the registry maps each key back to the object.
// An object leaves every registry when it is destroyed, so a stale payload never yields it.

#include <QHash>
#include <QMimeData>
#include <QString>
#include <QUuid>

#include <boost/shared_ptr.hpp>

#include <vector>

namespace KYR::ClientGUI {

class Dragable {
public:
    Dragable();
    Dragable(const Dragable& other);
    Dragable& operator=(const Dragable&) { return *this; }  // the key stays the object's own
    virtual ~Dragable();
    virtual int dragKind() const = 0;
    const QUuid& dragKey() const { return m_key; }
    QString dragKeyText() const { return m_key.toString(); }

private:
    QUuid m_key;
};

using DragableList = std::vector<Dragable*>;
using DragablePListPtr = boost::shared_ptr<DragableList>;

class DragNDropControler {
public:
    DragNDropControler();
    ~DragNDropControler();
    DragNDropControler(const DragNDropControler&) = delete;
    DragNDropControler& operator=(const DragNDropControler&) = delete;

    void RegisterDragAble(Dragable* object);
    Dragable* getByKey(const QString& key) const;
    QMimeData* Encode(const DragablePListPtr& objects);
    DragablePListPtr Decode(const QMimeData* data) const;
    int size() const { return int(m_objects.size()); }

    /// Removes an object from every registry (called by `Dragable`'s destructor).
    static void forget(const Dragable* object);

private:
    QHash<QString, Dragable*> m_objects;
};

}  // namespace KYR::ClientGUI
