#include "platform/secrets/linux/LinuxSecretStore.h"

#include "base/GObjectPtr.h"

#include <libsecret/secret.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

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

// The service itself, used on the worker thread alone.
class Keyring {
public:
    SecretStore::Lookup find(const std::string& service, const std::string& account) {
        SecretService* s = ready();
        if (!s) return {};
        ErrorBox e;
        SecretValue* value = secret_service_lookup_sync(s, schema(), attributes(service, account).get(), nullptr, e.out());
        if (e) {
            if (value) secret_value_unref(value);
            return {};
        }
        if (!value) return {SecretStore::Status::NotFound, {}};
        gsize size = 0;
        const gchar* bytes = secret_value_get(value, &size);
        SecretStore::Lookup found{SecretStore::Status::Found, std::string(bytes ? bytes : "", bytes ? size : 0)};
        secret_value_unref(value);
        return found;
    }

    bool remove(const std::string& service, const std::string& account) {
        SecretService* s = ready();
        if (!s) return false;
        ErrorBox e;
        secret_service_clear_sync(s, schema(), attributes(service, account).get(), nullptr, e.out());
        return !e;
    }

    // libsecret asks the service to replace an item with the same attributes: one call,
    // done whole by the service or not at all.
    bool store(const std::string& service, const std::string& account, const std::string& secret) {
        SecretService* s = ready();
        if (!s) return false;
        SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
        std::string label = service + ": " + account;
        ErrorBox e;
        secret_service_store_sync(s, schema(), attributes(service, account).get(), SECRET_COLLECTION_DEFAULT,
                                  label.c_str(), value, nullptr, e.out());
        secret_value_unref(value);
        if (e) return false;
        removeOthers(s, service, account, secret);
        return true;
    }

private:
    // The store replaces only an item with exactly its attributes; one stored by another
    // tool (without the schema's name) or in another collection would be found too, and a
    // service that stored one more item beside an equal one leaves two. Once the new
    // secret is in, one item of ours holding it is kept and the rest go: one item is left
    // and none is missing.
    void removeOthers(SecretService* s, const std::string& service, const std::string& account,
                      const std::string& secret) {
        ErrorBox e;
        GList* items = secret_service_search_sync(s, schema(), attributes(service, account).get(),
                                                  static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS),
                                                  nullptr, e.out());
        const std::string inDefault = defaultPath_ + "/";
        auto ours = [&](SecretItem* item) {
            const gchar* path = g_dbus_proxy_get_object_path(G_DBUS_PROXY(item));
            GHashTable* attrs = secret_item_get_attributes(item);
            bool yes = path && g_str_has_prefix(path, inDefault.c_str()) && attrs && g_hash_table_size(attrs) == 3 &&
                       g_strcmp0(static_cast<const gchar*>(g_hash_table_lookup(attrs, "xdg:schema")), schema()->name) == 0;
            if (attrs) g_hash_table_unref(attrs);
            return yes;
        };
        auto holds = [&](SecretItem* item) {
            SecretValue* value = secret_item_get_secret(item);
            if (!value) return false;
            gsize n = 0;
            const gchar* bytes = secret_value_get(value, &n);
            bool same = bytes && std::string(bytes, n) == secret;
            secret_value_unref(value);
            return same;
        };
        SecretItem* kept = nullptr;
        for (GList* l = items; l && !kept; l = l->next)
            if (ours(SECRET_ITEM(l->data)) && holds(SECRET_ITEM(l->data))) kept = SECRET_ITEM(l->data);
        for (GList* l = items; l; l = l->next) {
            auto* item = SECRET_ITEM(l->data);
            // Without the new item in sight, only what is not ours goes.
            if (item != kept && (kept || !ours(item))) secret_item_delete_sync(item, nullptr, nullptr);
        }
        g_list_free_full(items, g_object_unref);
    }

    // The service when its default collection exists and is unlocked, else nothing.
    // Reading the alias and the property never prompts.
    SecretService* ready() {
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
        if (!alias || !g_variant_is_of_type(alias.get(), G_VARIANT_TYPE("(o)"))) return nullptr;
        const gchar* path = nullptr;
        g_variant_get(alias.get(), "(&o)", &path);
        if (!path || g_strcmp0(path, "/") == 0) return nullptr;
        defaultPath_ = path;
        Variant locked(g_dbus_connection_call_sync(
            g_dbus_proxy_get_connection(proxy), g_dbus_proxy_get_name(proxy), path, "org.freedesktop.DBus.Properties",
            "Get", g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"), G_VARIANT_TYPE("(v)"),
            G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, e.out()));
        if (!locked) return nullptr;
        GVariant* boxed = nullptr;
        g_variant_get(locked.get(), "(v)", &boxed);
        Variant inner(boxed);
        if (!inner || !g_variant_is_of_type(inner.get(), G_VARIANT_TYPE_BOOLEAN) || g_variant_get_boolean(inner.get()))
            return nullptr;
        return service_.get();
    }

    GObjectPtr<SecretService> service_;
    std::string defaultPath_;
};

// A thread of its own for the keyring's calls, so that a caller can stop waiting for a
// service that does not answer (a hung or half-started daemon holds a call for the bus'
// 25 s). It outlives the store while a call is stuck, and ends after it.
struct Worker {
    std::mutex mu;
    std::condition_variable wake;
    std::deque<std::function<void(Keyring&)>> tasks;
    bool stopping = false;

    static void run(std::shared_ptr<Worker> self) {
        Keyring keyring;
        std::unique_lock lock(self->mu);
        for (;;) {
            self->wake.wait(lock, [&] { return self->stopping || !self->tasks.empty(); });
            if (self->tasks.empty()) return;
            auto task = std::move(self->tasks.front());
            self->tasks.pop_front();
            lock.unlock();
            task(keyring);
            lock.lock();
        }
    }
};

class LinuxSecretStore final : public SecretStore {
public:
    LinuxSecretStore() : worker_(std::make_shared<Worker>()) { std::thread(Worker::run, worker_).detach(); }
    ~LinuxSecretStore() override {
        std::lock_guard lock(worker_->mu);
        worker_->stopping = true;
        worker_->tasks.clear();
        worker_->wake.notify_all();
    }

    Lookup find(const std::string& service, const std::string& account) override {
        return call<Lookup>([=](Keyring& k) { return k.find(service, account); }).value_or(Lookup{});
    }
    bool remove(const std::string& service, const std::string& account) override {
        return call<bool>([=](Keyring& k) { return k.remove(service, account); }).value_or(false);
    }
    bool store(const std::string& service, const std::string& account, const std::string& secret) override {
        return call<bool>([=](Keyring& k) { return k.store(service, account, secret); }).value_or(false);
    }

private:
    // The longest a caller waits for one call, queueing included. Past it the store
    // counts as unavailable for the rest of the run.
    static constexpr auto kBound = std::chrono::seconds(2);

    template <typename R>
    std::optional<R> call(std::function<R(Keyring&)> fn) {
        if (unavailable_) return std::nullopt;
        auto promise = std::make_shared<std::promise<R>>();
        auto answer = promise->get_future();
        {
            std::lock_guard lock(worker_->mu);
            worker_->tasks.push_back([promise, fn = std::move(fn)](Keyring& k) { promise->set_value(fn(k)); });
            worker_->wake.notify_one();
        }
        if (answer.wait_for(kBound) != std::future_status::ready) {
            unavailable_ = true;
            return std::nullopt;
        }
        return answer.get();
    }

    std::shared_ptr<Worker> worker_;
    std::atomic<bool> unavailable_{false};
};

}  // namespace

std::unique_ptr<SecretStore> makeSecretStore() { return std::make_unique<LinuxSecretStore>(); }

}  // namespace wenmar::platform::linux_
