// The plugins that work with GTK on the window thread: dialogs, windows and menus.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <memory>

#include "shell/plugins/plugins.h"

namespace shell {
namespace {

// Answers plugin calls for dialogs, window control and menus by mapping JSON arguments onto GTK
// widgets, with helpers that read optional arguments and pick the target window. Window and menu
// commands reply before call() returns, while a dialog without a preset answer carries its Reply
// in a heap object until GTK's response signal fires. The menu plugin keeps each menu as plain
// JSON and turns it into widgets only on set_as_app_menu, so a later append shows up only after
// the menu is set again. Accelerator texts pass through gtk_accelerator, which rejects whatever it
// cannot map.
GtkWindow* calling_window(Shell& shell, const PluginCall& call) {
    std::string label = call.origin.window;
    // A string "label" in the arguments wins over the window the call came from, so one window can
    // act on another. A label of any other type is ignored and the calling window is kept.
    if (call.args.is_object() && call.args.contains("label") && call.args["label"].is_string())
        label = call.args["label"].get<std::string>();
    return static_cast<GtkWindow*>(shell.window(label));
}

// The const operator[] of Json needs the key to exist, so the contains() test must come first. A
// missing key, a value that is not a string and arguments that are not an object all give the
// fallback; an empty string that is present is returned as it is.
std::string text_or(const Json& args, const char* key, const std::string& fallback) {
    return args.is_object() && args.contains(key) && args[key].is_string()
               ? args[key].get<std::string>()
               : fallback;
}

// Only a JSON true counts: 1, "true" and a missing key all read as false.
bool flag_of(const Json& args, const char* key) {
    return args.is_object() && args.contains(key) && args[key].is_boolean() &&
           args[key].get<bool>();
}

// ---- dialog ---------------------------------------------------------------------------

class DialogPlugin : public Plugin {
public:
    explicit DialogPlugin(DialogPreset preset) : preset_(std::move(preset)) {}
    std::string_view name() const override { return "dialog"; }

    // Returns true on every path, unknown commands included, and the outcome travels through the
    // reply. For a real dialog the function returns while the reply is still open.
    bool call(Shell& shell, const PluginCall& call, Reply reply) override {
        const Json& args = call.args;
        // Names are checked before the preset runs, so the preset sees only these five commands
        // and question() can treat whatever is neither "ask" nor "confirm" as "message".
        if (call.command != "open" && call.command != "save" && call.command != "ask" &&
            call.command != "confirm" && call.command != "message") {
            reply.error_text(kNotSupported);
            return true;
        }
        // A preset can answer without any widget being created. When it is unset, or returns
        // nothing for this call, the real dialog is shown.
        if (preset_) {
            if (auto answer = preset_(call.command, args)) {
                reply.ok(answer->dump());
                return true;
            }
        }
        // This may be null when no window has the label. GTK accepts a null parent and the dialog
        // then simply has no window to stay above.
        GtkWindow* parent = calling_window(shell, call);
        if (call.command == "open" || call.command == "save")
            file_dialog(parent, call.command == "save", args, reply);
        else question(parent, std::string(call.command), args, reply);
        return true;
    }

private:
    // What a response handler needs after call() has returned. It is allocated with new, passed to
    // GTK as the signal's user data, and owned by a unique_ptr once the handler runs.
    struct Pending {
        Reply reply;
        bool multiple = false;
        std::string kind;
        // Used only by "message", whose answer is the text of the pressed button; the index is the
        // id given to gtk_dialog_add_button.
        std::vector<std::string> labels;  // by response id
    };

    // Shows a native file chooser and returns at once. The answer is null on cancel, one path as a
    // string, or an array of paths when "multiple" is in force, even if just one file was picked.
    static void file_dialog(GtkWindow* parent, bool save, const Json& args, Reply reply) {
        bool directory = flag_of(args, "directory");
        // Saving takes precedence over "directory", both here and in the default title, so a save
        // call with directory set still asks for a file name.
        auto action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                      : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                  : GTK_FILE_CHOOSER_ACTION_OPEN;
        std::string title = text_or(args, "title",
                                    save        ? "Save File"
                                    : directory ? "Open Folder"
                                                : "Open File");
        GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
            title.c_str(), parent, action, save ? "_Save" : "_Open", "_Cancel");
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
        // GTK does not allow multiple selection in save mode, so the flag is dropped there. The
        // same value is stored in Pending, which keeps the shape of the answer in step with what
        // the chooser permits.
        bool multiple = flag_of(args, "multiple") && !save;
        gtk_file_chooser_set_select_multiple(chooser, multiple);
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        if (auto path = text_or(args, "defaultPath", ""); !path.empty()) {
            // An existing directory is opened as it is. Any other path is split: "/tmp/report.pdf"
            // opens /tmp and, when saving, suggests the name report.pdf.
            if (g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) {
                gtk_file_chooser_set_current_folder(chooser, path.c_str());
            } else {
                gchar* folder = g_path_get_dirname(path.c_str());
                gchar* base = g_path_get_basename(path.c_str());
                // The file itself need not exist, but its folder must; otherwise the chooser keeps
                // its own starting folder.
                if (g_file_test(folder, G_FILE_TEST_IS_DIR))
                    gtk_file_chooser_set_current_folder(chooser, folder);
                // A suggested name is valid only in save mode, so an open dialog uses just the
                // folder part.
                if (save) gtk_file_chooser_set_current_name(chooser, base);
                // Both GLib calls return newly allocated strings, which must be released with
                // g_free whether or not they were used.
                g_free(folder);
                g_free(base);
            }
        }
        if (args.contains("filters") && args["filters"].is_array()) {
            for (const auto& entry : args["filters"]) {
                // A new filter has a floating reference that the chooser takes over when the
                // filter is added, so there is nothing to unref here.
                GtkFileFilter* filter = gtk_file_filter_new();
                gtk_file_filter_set_name(filter, text_or(entry, "name", "").c_str());
                // Extensions come without a dot: "png" becomes the pattern "*.png". Entries that
                // are not strings are skipped.
                if (entry.contains("extensions") && entry["extensions"].is_array())
                    for (const auto& ext : entry["extensions"])
                        if (ext.is_string())
                            gtk_file_filter_add_pattern(filter,
                                                        ("*." + ext.get<std::string>()).c_str());
                gtk_file_chooser_add_filter(chooser, filter);
            }
        }
        // Ownership leaves this function here: the response handler below is the one that frees
        // the object.
        auto* pending = new Pending{std::move(reply), multiple, {}, {}};
        g_signal_connect(dialog, "response",
                         G_CALLBACK(+[](GtkNativeDialog* native, gint response, gpointer data) {
                             std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
                             // A default Json is null, so cancelling, or accepting with no file,
                             // sends "null" unless a branch below assigns something.
                             Json answer;
                             if (response == GTK_RESPONSE_ACCEPT) {
                                 GSList* files =
                                     gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(native));
                                 Json list = Json::array();
                                 // The list and each name in it are separate allocations. The name
                                 // is copied into the JSON array before it is freed, and the list
                                 // nodes go afterwards.
                                 for (GSList* f = files; f; f = f->next) {
                                     list.push_back(static_cast<char*>(f->data));
                                     g_free(f->data);
                                 }
                                 g_slist_free(files);
                                 if (pending->multiple) answer = list;
                                 else if (!list.empty()) answer = list[0];
                             }
                             pending->reply.ok(answer.dump());
                             // Drops the reference taken by gtk_file_chooser_native_new. A native
                             // dialog is a plain object rather than a widget, so it is released
                             // with unref, not gtk_widget_destroy.
                             g_object_unref(native);
                         }),
                         pending);
        // Modality must be set before showing. It blocks input to the parent without running a
        // nested main loop, so the window thread keeps serving events.
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
    }

    // Shows a message box and returns at once. "ask" and "confirm" answer true or false, and
    // "message" answers with the label of the pressed button.
    static void question(GtkWindow* parent, const std::string& kind, const Json& args,
                         Reply reply) {
        std::string message = text_or(args, "message", "");
        std::string level = text_or(args, "kind", "info");
        // An explicit error or warning level decides the icon first. Otherwise "message" gets the
        // info icon, and "ask" and "confirm" get the question icon.
        auto type = level == "error"     ? GTK_MESSAGE_ERROR
                    : level == "warning" ? GTK_MESSAGE_WARNING
                    : kind == "message"  ? GTK_MESSAGE_INFO
                                         : GTK_MESSAGE_QUESTION;
        // The message goes in as an argument to "%s", because GTK treats this parameter as a
        // printf format and a percent sign in the text would otherwise be interpreted.
        GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE,
                                                   "%s", message.c_str());
        gtk_window_set_title(GTK_WINDOW(dialog), text_or(args, "title", "").c_str());
        auto* pending = new Pending{std::move(reply), false, kind, {}};
        // Adds a button and records its label under the same id, growing the vector as needed.
        // Starting at id 1 leaves labels[0] as an empty filler. The id must not be negative, since
        // it is used as an index.
        auto add = [&](const std::string& label, int id) {
            gtk_dialog_add_button(GTK_DIALOG(dialog), label.c_str(), id);
            if (pending->labels.size() <= static_cast<std::size_t>(id))
                pending->labels.resize(id + 1);
            pending->labels[id] = label;
        };
        // For the two yes/no kinds the accepting button must have id 1, because the response
        // handler compares with exactly that value.
        if (kind == "ask") {
            add(text_or(args, "cancelLabel", "No"), 0);
            add(text_or(args, "okLabel", "Yes"), 1);
        } else if (kind == "confirm") {
            add(text_or(args, "cancelLabel", "Cancel"), 0);
            add(text_or(args, "okLabel", "Ok"), 1);
        } else {
            // Custom buttons: {"ok": "A"}, {"ok": "A", "cancel": "B"}, {"yes", "no", "cancel"}.
            const Json buttons = args.contains("buttons") && args["buttons"].is_object()
                                     ? args["buttons"]
                                     : Json::object();
            // Ids follow the fixed key order below, not the order in the JSON. {"ok": "A",
            // "cancel": "B"} adds B with id 1 and A with id 2, giving labels ["", "B", "A"];
            // response 2 then answers "A".
            int id = 1;
            for (const char* key : {"cancel", "no", "yes", "ok"})
                if (buttons.contains(key) && buttons[key].is_string())
                    add(buttons[key].get<std::string>(), id++);
            // An id still at 1 means no usable custom button was found, and without this the box
            // would have no button at all.
            if (id == 1) add(text_or(args, "okLabel", "Ok"), 1);
        }
        g_signal_connect(
            dialog, "response", G_CALLBACK(+[](GtkDialog* widget, gint response, gpointer data) {
                std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
                if (pending->kind == "message") {
                    // Closing the box without a button gives a negative GTK response id. The cast
                    // makes that a huge index, so the sign is tested first and the answer becomes
                    // "Cancel".
                    auto index = static_cast<std::size_t>(response);
                    pending->reply.ok(Json(response >= 0 && index < pending->labels.size()
                                               ? Json(pending->labels[index])
                                               : Json("Cancel"))
                                          .dump());
                } else {
                    // Closing the box counts as a refusal, since just the accepting button has id
                    // 1.
                    pending->reply.ok(response == 1 ? "true" : "false");
                }
                gtk_widget_destroy(GTK_WIDGET(widget));
            }),
            pending);
        gtk_widget_show_all(dialog);
    }

    DialogPreset preset_;
};

// ---- window ---------------------------------------------------------------------------

class WindowPlugin : public Plugin {
public:
    std::string_view name() const override { return "window"; }

    // The window is looked up before the command name is examined, so a bad label gives "window
    // not found" even for an unknown command. Setters fall through to the shared "null" reply at
    // the end; queries and errors return early so that each call is answered once.
    bool call(Shell& shell, const PluginCall& call, Reply reply) override {
        GtkWindow* window = calling_window(shell, call);
        if (!window) {
            reply.error_text("window not found");
            return true;
        }
        const Json& args = call.args;
        // Returns a reference, so a missing "value" needs an object that outlives the lambda; the
        // static null serves that purpose. Each setter then rejects it through its own type check.
        auto value = [&]() -> const Json& {
            static const Json null;
            return args.is_object() && args.contains("value") ? args["value"] : null;
        };
        std::string_view command = call.command;
        if (command == "set_size") {
            const Json& size = value();
            // {width, height}, or the tagged form {"Logical": {width, height}}.
            const Json& inner = size.is_object() && size.contains("Logical")    ? size["Logical"]
                                : size.is_object() && size.contains("Physical") ? size["Physical"]
                                                                                : size;
            if (!inner.is_object() || !inner.contains("width") || !inner.contains("height") ||
                !inner["width"].is_number() || !inner["height"].is_number())
                return reply.error_text(
                           "invalid args `value` for command `set_size`: expected {width, height}"),
                       true;
            // GTK sizes are in logical pixels. With a scale factor of 2, {"Physical": {"width":
            // 1600, "height": 1200}} resizes to 800 by 600, while the plain and Logical forms are
            // used undivided. Fractions are cut off by the cast to int.
            double scale =
                size.contains("Physical") ? gtk_widget_get_scale_factor(GTK_WIDGET(window)) : 1;
            gtk_window_resize(window, static_cast<int>(inner["width"].get<double>() / scale),
                              static_cast<int>(inner["height"].get<double>() / scale));
        } else if (command == "set_always_on_top") {
            if (!value().is_boolean())
                return reply.error_text(
                           "invalid args `value` for command `set_always_on_top`: expected a "
                           "boolean"),
                       true;
            gtk_window_set_keep_above(window, value().get<bool>());
        } else if (command == "set_decorations") {
            if (!value().is_boolean())
                return reply.error_text(
                           "invalid args `value` for command `set_decorations`: expected a "
                           "boolean"),
                       true;
            gtk_window_set_decorated(window, value().get<bool>());
        } else if (command == "start_dragging") {
            // The drag needs the pointer's current position in root coordinates, which the call
            // does not carry, so it is read from the default seat. A display may have no seat or
            // no pointer, and that is reported as an error.
            GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
            GdkSeat* seat = gdk_display_get_default_seat(display);
            GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
            if (!pointer) return reply.error_text("no pointer to drag with"), true;
            gint x = 0, y = 0;
            gdk_device_get_position(pointer, nullptr, &x, &y);
            // The 1 is the primary mouse button. The window manager takes over the move from here,
            // so the reply does not wait for the drag to end.
            gtk_window_begin_move_drag(window, 1, x, y, GDK_CURRENT_TIME);
        } else if (command == "show") {
            gtk_widget_show(GTK_WIDGET(window));
        } else if (command == "hide") {
            gtk_widget_hide(GTK_WIDGET(window));
        } else if (command == "minimize") {
            gtk_window_iconify(window);
        } else if (command == "unminimize") {
            gtk_window_deiconify(window);
        } else if (command == "toggle_maximize" || command == "internal_toggle_maximize") {
            if (gtk_window_is_maximized(window)) gtk_window_unmaximize(window);
            else gtk_window_maximize(window);
        } else if (command == "set_focus") {
            gtk_window_present(window);
        } else if (command == "close") {
            // Asks for a close as the title bar button would, so delete-event handlers still run
            // and can refuse it. A "null" reply therefore means the request was made, not that the
            // window is gone.
            gtk_window_close(window);
        } else if (command == "is_visible") {
            return reply.ok(gtk_widget_get_visible(GTK_WIDGET(window)) ? "true" : "false"), true;
        } else if (command == "is_maximized") {
            return reply.ok(gtk_window_is_maximized(window) ? "true" : "false"), true;
        } else if (command == "inner_size") {
            int width = 0, height = 0;
            gtk_window_get_size(window, &width, &height);
            // GTK reports logical pixels and the reply is in physical ones: 800 by 600 at scale 2
            // is sent as 1600 by 1200. To feed this back into set_size it has to be tagged
            // Physical.
            int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
            return reply.ok(Json{{"width", width * scale}, {"height", height * scale}}.dump()),
                   true;
        } else if (command == "title") {
            // GTK returns null for a window without a title, which is sent as an empty string.
            const char* title = gtk_window_get_title(window);
            return reply.ok(Json(title ? title : "").dump()), true;
        } else {
            reply.error_text(kNotSupported);
            return true;
        }
        reply.ok("null");
        return true;
    }
};

// ---- menu -----------------------------------------------------------------------------

class MenuPlugin : public Plugin {
public:
    std::string_view name() const override { return "menu"; }

    bool call(Shell& shell, const PluginCall& call, Reply reply) override {
        const Json& args = call.args;
        if (call.command == "new") {
            // Ids start at 1 and only count up, so an id is not handed out twice by the same
            // plugin object. "items" that is missing or not an array gives an empty menu.
            auto rid = next_rid_++;
            menus_[rid] =
                args.contains("items") && args["items"].is_array() ? args["items"] : Json::array();
            reply.ok(std::to_string(rid));
        } else if (call.command == "append") {
            auto menu = find(args);
            if (!menu) return reply.error_text("menu not found"), true;
            const Json& items = args.contains("items") ? args["items"] : Json::array();
            // A single item that is not an array is wrapped in one, so both forms append the same
            // way. With "items" missing the loop runs over an empty array and the call still
            // succeeds.
            for (const auto& item : items.is_array() ? items : Json::array({items}))
                menu->push_back(item);
            reply.ok("null");
        } else if (call.command == "set_as_app_menu") {
            auto menu = find(args);
            if (!menu) return reply.error_text("menu not found"), true;
            // The menu goes to the window that made the call; a "label" argument has no effect
            // here. The stored JSON is only read, so the same menu can be installed in several
            // windows.
            if (auto installed = install(shell, call.origin.window, *menu); !installed)
                return reply.error_text(installed.error()), true;
            reply.ok("null");
        } else {
            reply.error_text(kNotSupported);
        }
        return true;
    }

private:
    // Returns a pointer into menus_, so append changes the stored menu in place. A rid that is
    // missing, negative, fractional or a string gives null, just like an unknown one.
    Json* find(const Json& args) {
        if (!args.contains("rid") || !args["rid"].is_number_unsigned()) return nullptr;
        auto it = menus_.find(args["rid"].get<std::uint64_t>());
        return it == menus_.end() ? nullptr : &it->second;
    }

    // Data for one clickable item. The closure owns it and deletes it when the signal handler is
    // destroyed along with the menu entry.
    struct Activation {
        Shell* shell;
        std::string window;
        std::string id;
    };

    // Builds the widgets for one level and calls itself for submenus. Just the outermost call
    // passes bar as true; the nested ones create popup menus. All levels share one accelerator
    // group, so shortcuts of nested items work from the window.
    GtkWidget* build(Shell& shell, const std::string& window, const Json& items,
                     GtkAccelGroup* accelerators, bool bar) {
        GtkWidget* menu = bar ? gtk_menu_bar_new() : gtk_menu_new();
        for (const auto& item : items) {
            if (!item.is_object()) continue;
            // A non-empty "item" string marks a predefined entry, and its other fields are not
            // read. A name that is neither Separator nor in the Edit table adds nothing to the
            // menu.
            if (auto standard = text_or(item, "item", ""); !standard.empty()) {
                if (standard == "Separator") {
                    gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
                } else if (const auto* edit = find_edit_item(standard)) {
                    gtk_menu_shell_append(GTK_MENU_SHELL(menu),
                                          edit_entry(shell, window, *edit, accelerators));
                }
                continue;
            }
            GtkWidget* entry = gtk_menu_item_new_with_mnemonic(text_or(item, "text", "").c_str());
            if (item.contains("enabled") && item["enabled"].is_boolean())
                gtk_widget_set_sensitive(entry, item["enabled"].get<bool>());
            // An entry with an "items" array only opens its submenu: it gets no activate handler
            // and no accelerator, so its "id" is never emitted.
            if (item.contains("items") && item["items"].is_array()) {
                gtk_menu_item_set_submenu(GTK_MENU_ITEM(entry),
                                          build(shell, window, item["items"], accelerators, false));
            } else {
                // Without an "id" the entry reports its text, mnemonic underscore included: an
                // item with just the text "_Open" emits "_Open".
                auto* activation =
                    new Activation{&shell, window, text_or(item, "id", text_or(item, "text", ""))};
                // The variant with a destroy callback is needed because the handler can run many
                // times, so it cannot free the data itself as the dialog handlers do.
                g_signal_connect_data(
                    entry, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                        auto* a = static_cast<Activation*>(data);
                        (void)a->shell->emit_to(a->window, kMenuEvent, Json(a->id).dump());
                    }),
                    activation,
                    +[](gpointer data, GClosure*) { delete static_cast<Activation*>(data); },
                    GConnectFlags(0));
                add_accelerator(entry, accelerators, text_or(item, "accelerator", ""));
            }
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
        }
        return menu;
    }

    // An unparsable or empty accelerator leaves the entry clickable without a shortcut; no error
    // reaches the caller.
    static void add_accelerator(GtkWidget* entry, GtkAccelGroup* accelerators,
                                std::string_view text) {
        auto gtk_text = gtk_accelerator(text);
        if (!gtk_text) return;
        guint key = 0;
        GdkModifierType modifiers{};
        gtk_accelerator_parse(gtk_text->c_str(), &key, &modifiers);
        // gtk_accelerator_parse signals failure by setting the key to 0, and such a key must not
        // be registered.
        if (key)
            gtk_widget_add_accelerator(entry, "activate", accelerators, key, modifiers,
                                       GTK_ACCEL_VISIBLE);
    }

    /// The standard Edit items: the web view's own editing commands.
    struct EditItem {
        std::string_view item;
        const char* text;
        const char* accelerator;
        const char* command;
    };
    // The first column is matched exactly, case included, against the "item" field. The rest
    // supplies the label with its mnemonic, the shortcut and the WebKit command to run.
    static constexpr EditItem kEditItems[] = {
        {"Undo", "_Undo", "Ctrl+Z", WEBKIT_EDITING_COMMAND_UNDO},
        {"Redo", "_Redo", "Ctrl+Shift+Z", WEBKIT_EDITING_COMMAND_REDO},
        {"Cut", "Cu_t", "Ctrl+X", WEBKIT_EDITING_COMMAND_CUT},
        {"Copy", "_Copy", "Ctrl+C", WEBKIT_EDITING_COMMAND_COPY},
        {"Paste", "_Paste", "Ctrl+V", WEBKIT_EDITING_COMMAND_PASTE},
        {"SelectAll", "Select _All", "Ctrl+A", WEBKIT_EDITING_COMMAND_SELECT_ALL},
    };
    struct EditTarget {
        WebKitWebView* view;
        const char* command;
    };
    // Returns a pointer into the static table, which stays valid for the whole program, or null
    // when the name is not an editing item.
    static const EditItem* find_edit_item(std::string_view item) {
        for (const auto& edit : kEditItems)
            if (edit.item == item) return &edit;
        return nullptr;
    }

    // Activation runs the command directly in the web view, so unlike an ordinary entry it emits
    // no menu event to the page.
    GtkWidget* edit_entry(Shell& shell, const std::string& window, const EditItem& edit,
                          GtkAccelGroup* accelerators) {
        GtkWidget* entry = gtk_menu_item_new_with_mnemonic(edit.text);
        auto* view = static_cast<WebKitWebView*>(shell.web_view(window));
        if (view)
            g_signal_connect_data(
                entry, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                    auto* target = static_cast<EditTarget*>(data);
                    webkit_web_view_execute_editing_command(target->view, target->command);
                }),
                new EditTarget{view, edit.command},
                +[](gpointer data, GClosure*) { delete static_cast<EditTarget*>(data); },
                GConnectFlags(0));
        add_accelerator(entry, accelerators, edit.accelerator);
        return entry;
    }

    // Puts a menu bar above the web view, replacing an earlier one. The first install moves the
    // web view into a box; later ones find the box already in place and swap just the bar.
    Checked<void> install(Shell& shell, const std::string& label, const Json& items) {
        auto* window = static_cast<GtkWindow*>(shell.window(label));
        auto* view = static_cast<GtkWidget*>(shell.web_view(label));
        if (!window || !view) return Failure{"window not found"};
        // The window holds a box of the menu bar and the web view once a menu is installed.
        GtkWidget* child = gtk_bin_get_child(GTK_BIN(window));
        GtkWidget* box = nullptr;
        if (child == view) {
            // Removing a child makes the container drop its reference, which could destroy the web
            // view. The extra reference keeps it alive until the box holds its own.
            g_object_ref(view);
            gtk_container_remove(GTK_CONTAINER(window), view);
            box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
            // The view is packed at the end with expand and fill, so it takes all remaining space
            // and stays below the bar, which is packed at the start afterwards.
            gtk_box_pack_end(GTK_BOX(box), view, TRUE, TRUE, 0);
            g_object_unref(view);
            gtk_container_add(GTK_CONTAINER(window), box);
        } else {
            box = child;
        }
        auto& installed = bars_[label];
        // The old bar and its accelerator group go before the new ones are built; otherwise the
        // window would show two bars and old shortcuts would keep firing.
        if (installed.bar) gtk_widget_destroy(installed.bar);
        if (installed.accelerators) {
            gtk_window_remove_accel_group(window, installed.accelerators);
            // Releases the reference from gtk_accel_group_new, which is kept here apart from the
            // window's own use of the group.
            g_object_unref(installed.accelerators);
        }
        installed.accelerators = gtk_accel_group_new();
        gtk_window_add_accel_group(window, installed.accelerators);
        installed.bar = build(shell, label, items, installed.accelerators, true);
        gtk_box_pack_start(GTK_BOX(box), installed.bar, FALSE, FALSE, 0);
        // Newly created GTK 3 widgets start hidden, so the box, the bar and its entries need
        // showing, on a replacement as well as on the first install.
        gtk_widget_show_all(box);
        return {};
    }

    // The bar and accelerator group now in place for one window label. Both are null until the
    // first install, which is why install() tests them before cleaning up.
    struct Installed {
        GtkWidget* bar = nullptr;
        GtkAccelGroup* accelerators = nullptr;
    };
    std::uint64_t next_rid_ = 1;
    std::map<std::uint64_t, Json> menus_;
    std::map<std::string, Installed> bars_;
};

}  // namespace

// Converts a text such as "CmdOrCtrl+Shift+S" into GTK's "<Control><Shift>s". Matching ignores
// case, and nothing is returned for an empty text, an unknown modifier or a key GDK does not know.
std::optional<std::string> gtk_accelerator(std::string_view text) {
    auto lower = [](std::string_view part) {
        std::string out(part);
        for (auto& c : out) c = static_cast<char>(g_ascii_tolower(c));
        return out;
    };
    // "cmd" alone means Super, while "cmdorctrl" means Control, so the two are not
    // interchangeable.
    static const std::map<std::string, std::string_view, std::less<>> modifiers = {
        {"cmdorctrl", "<Control>"}, {"commandorcontrol", "<Control>"},
        {"ctrl", "<Control>"},      {"control", "<Control>"},
        {"shift", "<Shift>"},       {"alt", "<Alt>"},
        {"option", "<Alt>"},        {"super", "<Super>"},
        {"cmd", "<Super>"},         {"command", "<Super>"},
        {"meta", "<Super>"},
    };
    static const std::map<std::string, std::string_view, std::less<>> keys = {
        {"enter", "Return"},        {"return", "Return"}, {"esc", "Escape"},
        {"escape", "Escape"},       {"tab", "Tab"},       {"space", "space"},
        {"backspace", "BackSpace"}, {"delete", "Delete"}, {"insert", "Insert"},
        {"home", "Home"},           {"end", "End"},       {"pageup", "Page_Up"},
        {"pagedown", "Page_Down"},  {"up", "Up"},         {"down", "Down"},
        {"left", "Left"},           {"right", "Right"},   {"plus", "plus"},
        {"minus", "minus"},
    };
    std::string out;
    for (;;) {
        // Each round strips one modifier. For "Ctrl++" the first plus is at index 4 of 6
        // characters, so "<Control>" is added and "+" remains; its plus is the last character, and
        // the loop ends with "+" as the key. "Ctrl+" ends at once with "ctrl+" as the key, which
        // fails the GDK check.
        auto plus = text.find('+');
        // A "+" as the last character is the key itself ("Ctrl++").
        if (plus == std::string_view::npos || plus + 1 == text.size()) break;
        auto modifier = modifiers.find(lower(text.substr(0, plus)));
        if (modifier == modifiers.end()) return std::nullopt;
        out += modifier->second;
        text.remove_prefix(plus + 1);
    }
    std::string key = lower(text);
    if (key.empty()) return std::nullopt;
    // GDK key names are case sensitive, so the lowered key has to be restored: "pageup" becomes
    // "Page_Up" and "f5" becomes "F5". A lone "f" is kept as the letter, because a function key
    // needs digits after it.
    if (auto named = keys.find(key); named != keys.end()) {
        key = named->second;
    } else if (key.size() > 1 && key[0] == 'f' &&
               key.find_first_not_of("0123456789", 1) == std::string::npos) {
        key[0] = 'F';
    } else if (key.size() == 1 && key == "+") {
        key = "plus";
    }
    // GDK returns VoidSymbol for names it does not know, so "f99" or a misspelt key is refused
    // here and never reaches gtk_accelerator_parse.
    if (gdk_keyval_from_name(key.c_str()) == GDK_KEY_VoidSymbol) return std::nullopt;
    return out + key;
}

std::unique_ptr<Plugin> make_dialog_plugin(DialogPreset preset) {
    return std::make_unique<DialogPlugin>(std::move(preset));
}
std::unique_ptr<Plugin> make_window_plugin() { return std::make_unique<WindowPlugin>(); }
std::unique_ptr<Plugin> make_menu_plugin() { return std::make_unique<MenuPlugin>(); }

}  // namespace shell
