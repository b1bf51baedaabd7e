/*
 * Prepares host objects and class factories for handing to the component. On Windows an object is
 * exposed through late binding, and a factory is wrapped so that whatever it creates is exposed
 * the same way; on other platforms both pass through unchanged. Callers use the same two functions
 * on either build.
 */
#include "halvorin/objects/ComponentBoundary.h"

#ifdef _WIN32
#include "host/LateBinding.h"
#endif

namespace halvorin::objects {

using platform::Ref;

#ifdef _WIN32

namespace {

// Creates through the inner factory, then hands out the exposed object in place of the created
// one.
class ExposingFactory final : public platform::Object<platform::ClassFactory> {
public:
    explicit ExposingFactory(Ref<platform::ClassFactory> inner) : inner_(std::move(inner)) {}

    platform::Status CreateInstance(const platform::Guid& iid, platform::Unknown** result,
                                    platform::ErrorInfo* error) noexcept override {
        platform::Unknown* raw = nullptr;
        // Asks for plain Unknown, not the caller's iid, because the requested interface has to
        // come from the exposed object.
        platform::Status s = inner_->CreateInstance(platform::Unknown::Iid, &raw, error);
        // Adopted before the status is tested, so the reference is owned from here on whichever
        // way the method leaves.
        Ref<platform::Unknown> object = Ref<platform::Unknown>::Adopt(raw);
        if (s != platform::status::Ok) return s;
        return platform::CallGuarded(
            [&] {
                Ref<platform::Unknown> exposed = ForComponent(object);
                *result = exposed->QueryInterface(iid);
                // An interface the exposed object does not offer becomes an error status:
                // CallGuarded catches the throw, which must not leave a noexcept method.
                if (!*result) throw platform::StandardError(platform::errors::TypeMismatch);
            },
            error, "");
    }
    platform::Status LockServer(bool lock) noexcept override { return inner_->LockServer(lock); }

private:
    Ref<platform::ClassFactory> inner_;
};

}  // namespace

Ref<platform::Unknown> ForComponent(const Ref<platform::Unknown>& object) {
    host::RegisterLateBoundViews();
    return host::Expose(object);
}

Ref<platform::ClassFactory> FactoryForComponent(Ref<platform::ClassFactory> factory) {
    host::RegisterLateBoundViews();
    return platform::MakeObject<ExposingFactory>(std::move(factory));
}

#else

Ref<platform::Unknown> ForComponent(const Ref<platform::Unknown>& object) {
    return object;
}

Ref<platform::ClassFactory> FactoryForComponent(Ref<platform::ClassFactory> factory) {
    return factory;
}

#endif

}  // namespace halvorin::objects
