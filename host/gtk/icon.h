// The application icon, drawn at the sizes the desktop asks for.
#pragma once

#include <gtk/gtk.h>

namespace velumo {

// Icons of 16, 32, 48, 64 and 256 pixels; the caller frees the list with g_list_free_full(…, g_object_unref).
GList* appIcons();

}  // namespace velumo
