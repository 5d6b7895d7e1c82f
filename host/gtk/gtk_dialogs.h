// GTK file and folder choosers, message boxes and the file manager hand-off.
#pragma once

#include <gtk/gtk.h>

#include "dialogs.h"

namespace velumo {

class GtkDialogs : public Dialogs {
  public:
    void setParent(GtkWindow* parent) { parent_ = parent; }
    std::optional<std::vector<std::string>> openFiles(const std::string& title,
                                                      const std::string& startDir) override;
    std::optional<std::string> pickFolder(const std::string& prompt, const std::string& startDir) override;
    void showItem(const std::string& path) override;

  private:
    GtkWindow* parent_ = nullptr;
};

// An error box with one OK button and no owner window.
void errorBox(const std::string& title, const std::string& text);

}  // namespace velumo
