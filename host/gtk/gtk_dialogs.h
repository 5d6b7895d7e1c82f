// GTK file and folder choosers, message boxes and the file manager hand-off, in the page's language.
#pragma once

#include <gtk/gtk.h>

#include <string>

#include "catalogue.h"
#include "dialogs.h"

namespace velumo {

class GtkDialogs : public Dialogs {
  public:
    // The texts start in the environment's language until the page names its own.
    explicit GtkDialogs(Language l) : cat_(catalogueFor(l)) {}
    void setParent(GtkWindow* parent) { parent_ = parent; }
    const Catalogue& catalogue() const { return cat_; }
    std::optional<std::vector<std::string>> openFiles(const std::string& title,
                                                      const std::string& startDir) override;
    std::optional<std::string> pickFolder(const std::string& prompt, const std::string& startDir) override;
    void showItem(const std::string& path) override;
    // Also retitles the parent window.
    void setLanguage(const std::string& code) override;

  private:
    std::string text(const char* id) const { return format(cat_, id); }
    GtkWindow* parent_ = nullptr;
    Catalogue cat_;
};

// An error box with one OK button and no owner window.
void errorBox(const std::string& title, const std::string& text);

}  // namespace velumo
