/*
 * Carries objects through a drag and drop inside one process by sending their keys in place of the
 * objects. Encode registers each object with its controller and writes the keys into the mime
 * data; Decode reads the keys and looks the objects up again in the same controller. The
 * controllers list themselves in a common set, so that a dying Dragable can be removed from each
 * of them. One mutex guards that set and the object maps.
 */
#include "kyr_gui/frame/dragndrop.h"

#include "kyr_api-3/console.h"
#include "kyr_api-3/exceptions.h"

#include <QDataStream>

#include <mutex>
#include <set>

namespace KYR::ClientGUI {

namespace ex = KYR::exceptions;

namespace {
// Both live until the process ends: registries may be destroyed during static destruction.
std::mutex& g_registriesMutexRef() {
    // Built on first use, so objects created during static initialisation find it ready.
    static auto* mutex = new std::mutex();
    return *mutex;
}
#define g_registriesMutex g_registriesMutexRef()
// The live controllers; touch the set only while holding the mutex.
std::set<DragNDropControler*>& registries() {
    static auto* all = new std::set<DragNDropControler*>();
    return *all;
}
const QString kMime = QStringLiteral("text/plain");
}  // namespace

Dragable::Dragable() : m_key(QUuid::createUuid()) {}
// A copy gets a key of its own. With a shared key, registering the copy would replace the
// original's entry.
Dragable::Dragable(const Dragable&) : m_key(QUuid::createUuid()) {}
// Removes the object from the controllers, so that a later Decode does not return a pointer to a
// destroyed object.
Dragable::~Dragable() { DragNDropControler::forget(this); }

DragNDropControler::DragNDropControler() {
    std::lock_guard lock(g_registriesMutex);
    registries().insert(this);
}

DragNDropControler::~DragNDropControler() {
    std::lock_guard lock(g_registriesMutex);
    registries().erase(this);
}

void DragNDropControler::forget(const Dragable* object) {
    std::lock_guard lock(g_registriesMutex);
    const QString key = object->dragKeyText();
    for (auto* registry : registries()) {
        auto it = registry->m_objects.find(key);
        // The pointer is compared as well, so an entry that belongs to another object stays.
        if (it != registry->m_objects.end() && it.value() == object) registry->m_objects.erase(it);
    }
}

// Stores the pointer without owning the object. Registering the same object twice just replaces
// its entry.
void DragNDropControler::RegisterDragAble(Dragable* object) {
    if (!object) throw ex::KYRRuntimeException("Invalid pointer.", 1);
    std::lock_guard lock(g_registriesMutex);
    m_objects.insert(object->dragKeyText(), object);
}

// The lock ends with the call, so the caller must see to it that the object outlives its use of
// the pointer.
Dragable* DragNDropControler::getByKey(const QString& key) const {
    std::lock_guard lock(g_registriesMutex);
    auto it = m_objects.find(key);
    if (it == m_objects.end()) {
        ex::UnknownDragableKey error("Unknown key " + key.toStdString(), 1);
        error.key = key.toStdString();
        throw error;
    }
    return it.value();
}

// The caller owns the returned object. Until then the unique_ptr holds it, so it is freed when a
// null entry throws.
QMimeData* DragNDropControler::Encode(const DragablePListPtr& objects) {
    if (!objects) throw ex::KYRRuntimeException("Invalid pointer.", 1);
    auto data = std::make_unique<QMimeData>();
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    for (Dragable* object : *objects) {
        if (!object) throw ex::KYRRuntimeException("Invalid pointer.", 1);
        stream << object->dragKeyText();
        // This call takes the mutex itself, so Encode must not hold it: std::mutex cannot be
        // locked twice by one thread.
        RegisterDragAble(object);
    }
    data->setData(kMime, bytes);
    return data.release();
}

DragablePListPtr DragNDropControler::Decode(const QMimeData* data) const {
    if (!data) throw ex::KYRRuntimeException("Invalid pointer.", 1);
    DragablePListPtr result(new DragableList());
    // A drop of another format gives an empty list, not an error.
    if (!data->hasFormat(kMime)) return result;
    const QByteArray bytes = data->data(kMime);
    QDataStream stream(bytes);
    try {
        while (!stream.atEnd()) {
            QString key;
            stream >> key;
            // Plain text from another program has the same format but is not a list of keys. Once
            // the stream fails, reading ends and the objects found so far are returned.
            if (stream.status() != QDataStream::Ok)
                throw std::runtime_error("the payload is not a list of keys");
            try {
                result->push_back(getByKey(key));
            } catch (const ex::UnknownDragableKey&) {
                // An unknown key, for example of an object destroyed during the drag, is skipped
                // and the rest is still read.
                Utils::Console::SendWarning("Unknown internal key " + key.toStdString());
            }
        }
    } catch (const std::exception& e) {
        Utils::Console::SendWarning(std::string("DragNDropControler::Decode(): Unzipping of drop operation failed. Message: ") +
                                    e.what());
    } catch (...) {
        Utils::Console::SendWarning("DragNDropControler::Decode(): Unzipping of drop operation failed. Unknown reason.");
    }
    return result;
}

}  // namespace KYR::ClientGUI
