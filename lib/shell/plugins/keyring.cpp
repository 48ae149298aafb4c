// The keyring plugin: account tokens in the desktop's secret store (the Secret Service over
// D-Bus, through libsecret), one item per account id in the default collection.

#include <libsecret/secret.h>

#include <mutex>

#include "shell/plugins/plugins.h"

namespace shell {
namespace {

/// The items' form: the schema's name is stored with each item and matched on every look-up,
/// so only this program's tokens are found.
const SecretSchema* token_schema() {
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = kKeyringSchema.data();
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &schema;
}

/// The attributes that name one account's item; the table borrows `account`.
struct Attributes {
    explicit Attributes(const std::string& account)
        : table(g_hash_table_new(g_str_hash, g_str_equal)) {
        g_hash_table_insert(table, const_cast<char*>("account"),
                            const_cast<char*>(account.c_str()));
    }
    ~Attributes() { g_hash_table_unref(table); }
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;
    GHashTable* table;
};

/// A failed store call in words: a store that is not there, or what it answered.
Failure store_failure(GError* error) {
    // A failure without an error comes from a prompt to unlock the keyring that was dismissed.
    std::string detail = error && error->message ? error->message : "the keyring stayed locked";
    bool cancelled = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    bool unreachable = error && !cancelled &&
                       (error->domain == G_IO_ERROR || error->domain == G_DBUS_ERROR ||
                        error->domain == G_SPAWN_ERROR);
    if (error) g_error_free(error);
    if (unreachable) return Failure{"The secret store cannot be reached: " + detail};
    return Failure{"The secret store refused the request: " + detail};
}

class KeyringPlugin : public TablePlugin {
public:
    KeyringPlugin() : TablePlugin("keyring", Where::own_thread) {
        add("get_token", [this](const PluginCall& call) { return get(call); });
        add("set_token", [this](const PluginCall& call) { return set(call); });
        add("delete_token", [this](const PluginCall& call) { return remove(call); });
    }
    /// The connection to the store, made by the first call, goes with the plugin.
    ~KeyringPlugin() override { secret_service_disconnect(); }
    KeyringPlugin(const KeyringPlugin&) = delete;
    KeyringPlugin& operator=(const KeyringPlugin&) = delete;

private:
    /// {account} -> the token, or null when none is stored.
    Checked<Json> get(const PluginCall& call) {
        Args args(call.command, call.args);
        auto account = args.text("account");
        if (!account) return args.failure();
        if (account->empty()) return empty_account();
        std::lock_guard lock(mutex_);
        Attributes attributes(*account);
        GError* error = nullptr;
        gchar* token =
            secret_password_lookupv_sync(token_schema(), attributes.table, nullptr, &error);
        if (error) return store_failure(error);
        if (!token) return Json();
        Json answer = std::string(token);
        secret_password_free(token);
        return answer;
    }

    /// {account, token}: stores the token, replacing the one stored before.
    Checked<Json> set(const PluginCall& call) {
        Args args(call.command, call.args);
        auto account = args.text("account");
        auto token = args.text("token");
        if (!account || !token) return args.failure();
        if (account->empty()) return empty_account();
        if (token->empty()) return Failure{"invalid args `token` for command `set_token`: empty"};
        std::lock_guard lock(mutex_);
        Attributes attributes(*account);
        std::string label = "Tarvenel sign-in token of " + *account;
        GError* error = nullptr;
        gboolean stored =
            secret_password_storev_sync(token_schema(), attributes.table, SECRET_COLLECTION_DEFAULT,
                                        label.c_str(), token->c_str(), nullptr, &error);
        if (!stored || error) return store_failure(error);
        return Json();
    }

    /// {account}: removes the account's token; none stored is no failure.
    Checked<Json> remove(const PluginCall& call) {
        Args args(call.command, call.args);
        auto account = args.text("account");
        if (!account) return args.failure();
        if (account->empty()) return empty_account();
        std::lock_guard lock(mutex_);
        Attributes attributes(*account);
        GError* error = nullptr;
        secret_password_clearv_sync(token_schema(), attributes.table, nullptr, &error);
        if (error) return store_failure(error);
        return Json();
    }

    static Failure empty_account() { return Failure{"invalid args `account`: empty"}; }

    // One call at a time reaches the store.
    std::mutex mutex_;
};

}  // namespace

std::unique_ptr<TablePlugin> make_keyring_plugin() { return std::make_unique<KeyringPlugin>(); }

}  // namespace shell
