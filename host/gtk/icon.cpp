// The application icon: a parchment sheet with text lines inside a crop frame, drawn with cairo.
#include "icon.h"

#include <initializer_list>

namespace velumo {

namespace {

// Draws on a 64-unit grid scaled to the requested size, so 16 scales by 0.25. The pixbuf is copied
// out of the surface before the surface is freed, and the caller owns it.
GdkPixbuf* drawIcon(int size) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
    cairo_t* cr = cairo_create(s);
    cairo_scale(cr, size / 64.0, size / 64.0);
    // Parchment.
    cairo_rectangle(cr, 12, 6, 40, 52);
    cairo_set_source_rgb(cr, 0.96, 0.90, 0.76);
    cairo_fill_preserve(cr);
    cairo_set_source_rgb(cr, 0.55, 0.42, 0.25);
    cairo_set_line_width(cr, 2);
    cairo_stroke(cr);
    // Text lines.
    cairo_set_source_rgb(cr, 0.15, 0.12, 0.10);
    cairo_set_line_width(cr, 3);
    // Six lines, at y 16, 22, 28, 34, 40 and 46, are stroked in one pass.
    for (int y = 16; y <= 46; y += 6) {
        cairo_move_to(cr, 19, y);
        cairo_line_to(cr, 45, y);
    }
    cairo_stroke(cr);
    // Crop frame corners.
    cairo_set_source_rgb(cr, 0.10, 0.45, 0.85);
    cairo_set_line_width(cr, 4);
    const double c[4][2] = {{4, 4}, {60, 4}, {4, 60}, {60, 60}};
    for (const auto& p : c) {
        // Each corner's arms point inward: corner (4,4) draws to (16,4) and (4,16), and corner
        // (60,60) to (48,60) and (60,48).
        const double dx = p[0] < 32 ? 12 : -12, dy = p[1] < 32 ? 12 : -12;
        cairo_move_to(cr, p[0] + dx, p[1]);
        cairo_line_to(cr, p[0], p[1]);
        cairo_line_to(cr, p[0], p[1] + dy);
    }
    cairo_stroke(cr);
    cairo_destroy(cr);
    GdkPixbuf* pb = gdk_pixbuf_get_from_surface(s, 0, 0, size, size);
    cairo_surface_destroy(s);
    return pb;
}

}  // namespace

// The list holds one new pixbuf for each size.
GList* appIcons() {
    GList* list = nullptr;
    for (int size : {16, 32, 48, 64, 256}) list = g_list_append(list, drawIcon(size));
    return list;
}

}  // namespace velumo
