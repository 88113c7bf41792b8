#pragma once
// The common shape of the named resource registries: four parallel tables (names,
// objects, reference counts, generators), module-level state, traces on failure.
//
// A member is declared as
//   class TexHandler : public ResourceHandler<TexHandler, Texture> {
//   public:
//       static constexpr const char* NAME = "TexHandler";
//       static void freeObject(Texture* t, Generator<Texture>* gen);   // purge and clear rule
//   };
// and may hide any operation with its own. Members of reference-counted objects set
//   static constexpr bool REF_COUNTED = true;
// so that install(bt) takes one reference of the registry's own.

#include <cstdint>
#include <string>
#include <vector>

#include "core/strings.h"
#include "core/trace.h"

template <class T>
class Generator {
public:
    virtual T* operator()() = 0;
    virtual ~Generator() = default;
};

namespace registry_detail {
template <class D>
constexpr bool refCounted()
{
    if constexpr (requires { D::REF_COUNTED; })
        return D::REF_COUNTED;
    else
        return false;
}

// Scope names must outlive the trace: one static text per registry and message.
template <class D, int Which>
const char* scopeName(const char* suffix)
{
    static const std::string s = std::string(D::NAME) + suffix;
    return s.c_str();
}
}  // namespace registry_detail

template <class Derived, class T>
class ResourceHandler {
public:
    using Object = T;
    using Gen = Generator<T>;

    struct Tables {
        std::vector<std::string> names;
        std::vector<T*> objects;
        std::vector<int32_t> refs;
        std::vector<Gen*> generators;
    };

    static Tables& tables()
    {
        static Tables t;
        return t;
    }

    static int find(const std::string& name)
    {
        auto& t = tables();
        for (size_t i = 0; i < t.names.size(); ++i)
            if (t.names[i] == name)
                return static_cast<int>(i);
        return -1;
    }

    static int findObject(const T* object)
    {
        auto& t = tables();
        for (size_t i = 0; i < t.objects.size(); ++i)
            if (t.objects[i] == object)
                return static_cast<int>(i);
        return -1;
    }

    static size_t size() { return tables().names.size(); }

    // install(bg): an entry that builds its object on first aquire.
    static bool install(const std::string& name, Gen* generator)
    {
        if (find(name) >= 0) {
            TraceScope trace(registry_detail::scopeName<Derived, 0>("::install(bg) - taken name"));
            trace << name << std::endl;
            delete generator;
            return false;
        }
        auto& t = tables();
        t.names.push_back(name);
        t.objects.push_back(nullptr);
        t.refs.push_back(0);
        t.generators.push_back(generator);
        return true;
    }

    // install(bt): an entry with its object, counted once for the installer.
    static bool install(const std::string& name, T* object)
    {
        if (find(name) >= 0) {
            TraceScope trace(registry_detail::scopeName<Derived, 1>("::install(bt) - taken name"));
            trace << name << std::endl;
            return false;
        }
        if constexpr (registry_detail::refCounted<Derived>())
            if (object)
                object->addRef();
        auto& t = tables();
        t.names.push_back(name);
        t.objects.push_back(object);
        t.refs.push_back(1);
        t.generators.push_back(nullptr);
        return true;
    }

    static T* aquire(const std::string& name)
    {
        int i = find(name);
        if (i < 0) {
            TraceScope trace(registry_detail::scopeName<Derived, 2>("::aquire() - no such name"));
            trace << name << std::endl;
            return nullptr;
        }
        return aquireAt(i, name);
    }

    static void release(T* object)
    {
        if (!object) {
            TraceScope trace(registry_detail::scopeName<Derived, 4>("::release(object) - null object"));
            return;
        }
        int i = findObject(object);
        if (i < 0) {
            TraceScope trace(registry_detail::scopeName<Derived, 5>("::release(object) - no such object"));
            return;
        }
        if (--tables().refs[static_cast<size_t>(i)] < 0) {
            TraceScope trace(registry_detail::scopeName<Derived, 6>("::release(object) - negative references"));
        }
    }

    // Frees every built object that nobody holds; names and generators stay.
    static void purge()
    {
        auto& t = tables();
        for (size_t i = 0; i < t.names.size(); ++i)
            if (t.refs[i] == 0 && t.objects[i]) {
                T* o = t.objects[i];
                t.objects[i] = nullptr;
                Derived::freeObject(o, t.generators[i]);
            }
    }

    static void remove(int index)
    {
        auto& t = tables();
        if (index < 0 || static_cast<size_t>(index) >= t.names.size())
            return;
        size_t i = static_cast<size_t>(index);
        T* o = t.objects[i];
        Gen* g = t.generators[i];
        t.names.erase(t.names.begin() + index);
        t.objects.erase(t.objects.begin() + index);
        t.refs.erase(t.refs.begin() + index);
        t.generators.erase(t.generators.begin() + index);
        if (o)
            Derived::freeObject(o, g);
        delete g;
    }

    static void removeByPrefix(const std::string& prefix)
    {
        auto& t = tables();
        for (size_t i = 0; i < t.names.size();) {
            if (startsWith(prefix, t.names[i]))
                remove(static_cast<int>(i));
            else
                ++i;
        }
    }

    static void debug()
    {
        TraceScope trace(registry_detail::scopeName<Derived, 7>("::debug"));
        auto& t = tables();
        for (size_t i = 0; i < t.names.size(); ++i)
            trace << static_cast<int>(i) << " " << t.names[i] << " " << static_cast<const void*>(t.objects[i]) << " "
                  << t.refs[i] << std::endl;
    }

    static void clear()
    {
        auto& t = tables();
        Tables old;
        std::swap(old, t);
        for (size_t i = 0; i < old.names.size(); ++i) {
            if (old.objects[i])
                Derived::freeObject(old.objects[i], old.generators[i]);
            delete old.generators[i];
        }
    }

    static int32_t refsOf(const std::string& name)
    {
        int i = find(name);
        return i < 0 ? 0 : tables().refs[static_cast<size_t>(i)];
    }

protected:
    // Builds the object when needed and counts one more user.
    static T* aquireAt(int index, const std::string& name)
    {
        auto& t = tables();
        size_t i = static_cast<size_t>(index);
        if (!t.objects[i]) {
            if (!t.generators[i]) {
                TraceScope trace(registry_detail::scopeName<Derived, 3>("::aquire(name) - no object or generator"));
                trace << name << std::endl;
                return nullptr;
            }
            T* built = (*t.generators[i])();
            if (!built)
                return nullptr;
            if constexpr (registry_detail::refCounted<Derived>())
                built->addRef();
            t.objects[i] = built;
        }
        ++t.refs[i];
        return t.objects[i];
    }
};
