/*
 * Keeps secrets in the desktop keyring through libsecret without letting a call block on a prompt.
 * Each operation takes the mutex, asks ready() for a usable service, and only then makes its
 * synchronous libsecret call with the shared schema and a freshly built attribute table. Two
 * measures keep it quiet: ready() turns down a missing or locked default collection beforehand,
 * and the service subclass refuses prompts that still arise, for example when the keyring locks in
 * between. Refusals surface as ordinary GErrors, which the operations turn into Failed or false.
 */
#include "platform/secrets/linux/LinuxSecretStore.h"

#include "base/GObjectPtr.h"

#include <libsecret/secret.h>

#include <mutex>

namespace wenmar::platform::linux_ {
namespace {

// A Secret Service proxy that answers every prompt with a refusal instead of showing
// it: an unlock or a new keyring would otherwise wait on the user.
struct QuietService {
    // The parent instance must come first and be held by value: GObject casts between the two
    // types by reinterpreting the same address.
    SecretService parent;
};
struct QuietServiceClass {
    SecretServiceClass parent_class;
};

GType quietServiceType();

GQuark refusedQuark() { return g_quark_from_static_string("wenmar-secret-refused"); }

void dismiss(SecretPrompt* prompt) {
    // Sent without a callback, so the reply is not awaited and a failed dismissal goes unnoticed;
    // the caller reports the refusal either way.
    g_dbus_proxy_call(G_DBUS_PROXY(prompt), "Dismiss", nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr,
                      nullptr, nullptr);
}

GVariant* refusePromptSync(SecretService*, SecretPrompt* prompt, GCancellable*, const GVariantType*, GError** error) {
    dismiss(prompt);
    // Null together with a set error is GLib's way to report failure, so the libsecret call that
    // wanted the prompt ends with this error.
    g_set_error_literal(error, refusedQuark(), 1, "the keyring asked for the user");
    return nullptr;
}

void refusePromptAsync(SecretService* self, SecretPrompt* prompt, const GVariantType*, GCancellable* cancellable,
                       GAsyncReadyCallback callback, gpointer data) {
    dismiss(prompt);
    // The task holds its own references while the callback is pending, so dropping ours right
    // after returning the error is fine.
    GTask* task = g_task_new(self, cancellable, callback, data);
    g_task_return_new_error(task, refusedQuark(), 1, "the keyring asked for the user");
    g_object_unref(task);
}

GVariant* refusePromptFinish(SecretService*, GAsyncResult* result, GError** error) {
    // The task only ever carries an error, so this yields null and moves that error to the caller.
    return static_cast<GVariant*>(g_task_propagate_pointer(G_TASK(result), error));
}

void quietClassInit(gpointer klass, gpointer) {
    auto* c = static_cast<SecretServiceClass*>(klass);
    // All three prompt hooks are replaced together, since the finish function must understand the
    // GTask that the async one creates.
    c->prompt_sync = refusePromptSync;
    c->prompt_async = refusePromptAsync;
    c->prompt_finish = refusePromptFinish;
}

GType quietServiceType() {
    // A type name can be registered only once per process; the static local guarantees that, even
    // when threads race to the first call.
    static GType type = g_type_register_static_simple(SECRET_TYPE_SERVICE, "WenmarQuietSecretService",
                                                      sizeof(QuietServiceClass), quietClassInit,
                                                      sizeof(QuietService), nullptr, GTypeFlags(0));
    return type;
}

// The schema of generic passwords, so items stored by other tools with the same
// attributes match too.
const SecretSchema* schema() {
    static const SecretSchema s = [] {
        // Zero-initialising leaves the third attribute's name null, which marks the end of the
        // list.
        SecretSchema v{};
        v.name = "org.freedesktop.Secret.Generic";
        v.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
        v.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        v.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return v;
    }();
    return &s;
}

struct TableFree {
    void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
using Table = std::unique_ptr<GHashTable, TableFree>;

Table attributes(const std::string& service, const std::string& account) {
    // No free functions are given, so the table only borrows the strings. It must not outlive
    // service and account; callers use it as a temporary within one synchronous call.
    Table t(g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(t.get(), const_cast<char*>("service"), const_cast<char*>(service.c_str()));
    g_hash_table_insert(t.get(), const_cast<char*>("account"), const_cast<char*>(account.c_str()));
    return t;
}

struct ErrorBox {
    GError* error = nullptr;
    ~ErrorBox() {
        if (error) g_error_free(error);
    }
    GError** out() { return &error; }
    explicit operator bool() const { return error != nullptr; }
};

struct VariantFree {
    void operator()(GVariant* v) const { g_variant_unref(v); }
};
using Variant = std::unique_ptr<GVariant, VariantFree>;

class LinuxSecretStore final : public SecretStore {
public:
    Lookup find(const std::string& service, const std::string& account) override {
        std::lock_guard lock(mu_);
        SecretService* s = ready();
        // An empty Lookup has status Failed, so an unusable keyring is never mistaken for a
        // missing secret.
        if (!s) return {};
        ErrorBox e;
        SecretValue* value = secret_service_lookup_sync(s, schema(), attributes(service, account).get(), nullptr, e.out());
        if (e) {
            if (value) secret_value_unref(value);
            return {};
        }
        // Null without an error means the search worked and nothing matched.
        if (!value) return {Status::NotFound, {}};
        gsize size = 0;
        const gchar* bytes = secret_value_get(value, &size);
        // The bytes belong to value, so they are copied before the unref. The explicit size keeps
        // embedded zero bytes.
        Lookup found{Status::Found, std::string(bytes ? bytes : "", bytes ? size : 0)};
        secret_value_unref(value);
        return found;
    }

    bool remove(const std::string& service, const std::string& account) override {
        std::lock_guard lock(mu_);
        SecretService* s = ready();
        if (!s) return false;
        ErrorBox e;
        // The returned flag is ignored because it is also false when nothing matched; judging by
        // the error alone makes removing an absent secret succeed.
        secret_service_clear_sync(s, schema(), attributes(service, account).get(), nullptr, e.out());
        return !e;
    }

    bool add(const std::string& service, const std::string& account, const std::string& secret) override {
        std::lock_guard lock(mu_);
        SecretService* s = ready();
        if (!s) return false;
        SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
        // The label is only for display, for example "mail: ann"; lookups go by the attributes.
        std::string label = service + ": " + account;
        ErrorBox e;
        secret_service_store_sync(s, schema(), attributes(service, account).get(), SECRET_COLLECTION_DEFAULT,
                                  label.c_str(), value, nullptr, e.out());
        secret_value_unref(value);
        return !e;
    }

private:
    // The service when its default collection exists and is unlocked, else nothing.
    // Reading the alias and the property never prompts.
    SecretService* ready() {
        // The proxy is kept after the first success, while a failed open is retried on the next
        // call. The collection checks below run every time, because the user may lock the keyring
        // between calls.
        if (!service_) {
            ErrorBox e;
            service_ = GObjectPtr<SecretService>(secret_service_open_sync(
                quietServiceType(), nullptr, SECRET_SERVICE_OPEN_SESSION, nullptr, e.out()));
            if (!service_) return nullptr;
        }
        auto* proxy = G_DBUS_PROXY(service_.get());
        ErrorBox e;
        Variant alias(g_dbus_proxy_call_sync(proxy, "ReadAlias", g_variant_new("(s)", "default"),
                                             G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, e.out()));
        // Returning here on failure also keeps e empty for the second call, as GLib expects an
        // unset error.
        if (!alias || !g_variant_is_of_type(alias.get(), G_VARIANT_TYPE("(o)"))) return nullptr;
        const gchar* path = nullptr;
        // The & makes path point into alias, which therefore has to stay alive until the property
        // has been read.
        g_variant_get(alias.get(), "(&o)", &path);
        // The Secret Service answers "/" when no collection has the alias.
        if (!path || g_strcmp0(path, "/") == 0) return nullptr;
        Variant locked(g_dbus_connection_call_sync(
            g_dbus_proxy_get_connection(proxy), g_dbus_proxy_get_name(proxy), path, "org.freedesktop.DBus.Properties",
            "Get", g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"), G_VARIANT_TYPE("(v)"),
            G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, e.out()));
        if (!locked) return nullptr;
        GVariant* boxed = nullptr;
        // Unpacking "v" gives a new reference, which inner takes over and releases.
        g_variant_get(locked.get(), "(v)", &boxed);
        Variant inner(boxed);
        if (!inner || !g_variant_is_of_type(inner.get(), G_VARIANT_TYPE_BOOLEAN) || g_variant_get_boolean(inner.get()))
            return nullptr;
        return service_.get();
    }

    // Held for the whole of each public operation, it guards the lazy opening of service_ and runs
    // the keyring calls one at a time. ready() relies on its caller holding it.
    std::mutex mu_;
    GObjectPtr<SecretService> service_;
};

}  // namespace

std::unique_ptr<SecretStore> makeSecretStore() { return std::make_unique<LinuxSecretStore>(); }

}  // namespace wenmar::platform::linux_
