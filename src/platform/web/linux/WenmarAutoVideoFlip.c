/* "autovideoflip" for GStreamer releases that do not have it (before 1.24): WebKit's
 * MediaRecorder puts one in front of its encoder and, without it, links nothing and
 * records 0 bytes. A bin around videoflip that exposes its "video-direction" is all the
 * recorder needs. Built as a plugin of its own and put on the web process's plugin path
 * only where the installed GStreamer lacks the element. */
#define PACKAGE "wenmar"
#include <gst/gst.h>
#include <gst/video/video.h>

#define WENMAR_TYPE_AUTO_VIDEO_FLIP (wenmar_auto_video_flip_get_type())
G_DECLARE_FINAL_TYPE(WenmarAutoVideoFlip, wenmar_auto_video_flip, WENMAR, AUTO_VIDEO_FLIP, GstBin)

struct _WenmarAutoVideoFlip {
    GstBin parent;
    GstElement* flip;
};

enum { PROP_0, PROP_VIDEO_DIRECTION };

static void wenmar_auto_video_flip_direction_init(GstVideoDirectionInterface* iface) { (void)iface; }

G_DEFINE_TYPE_WITH_CODE(WenmarAutoVideoFlip, wenmar_auto_video_flip, GST_TYPE_BIN,
                        G_IMPLEMENT_INTERFACE(GST_TYPE_VIDEO_DIRECTION, wenmar_auto_video_flip_direction_init))

static GstStaticPadTemplate sink_template =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);
static GstStaticPadTemplate src_template =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);

static void set_property(GObject* object, guint id, const GValue* value, GParamSpec* spec) {
    WenmarAutoVideoFlip* self = WENMAR_AUTO_VIDEO_FLIP(object);
    if (id == PROP_VIDEO_DIRECTION && self->flip)
        g_object_set_property(G_OBJECT(self->flip), "video-direction", value);
    else
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
}

static void get_property(GObject* object, guint id, GValue* value, GParamSpec* spec) {
    WenmarAutoVideoFlip* self = WENMAR_AUTO_VIDEO_FLIP(object);
    if (id == PROP_VIDEO_DIRECTION && self->flip)
        g_object_get_property(G_OBJECT(self->flip), "video-direction", value);
    else
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
}

static void add_ghost(WenmarAutoVideoFlip* self, const char* name) {
    GstPad* target = gst_element_get_static_pad(self->flip, name);
    GstPadTemplate* templ =
        gst_static_pad_template_get(g_str_equal(name, "sink") ? &sink_template : &src_template);
    GstPad* ghost = gst_ghost_pad_new_from_template(name, target, templ);
    gst_object_unref(templ);
    gst_object_unref(target);
    gst_element_add_pad(GST_ELEMENT(self), ghost);
}

static void wenmar_auto_video_flip_init(WenmarAutoVideoFlip* self) {
    self->flip = gst_element_factory_make("videoflip", NULL);
    if (!self->flip) return;  // no pads: linking fails with a plain "not linked"
    gst_bin_add(GST_BIN(self), self->flip);
    add_ghost(self, "sink");
    add_ghost(self, "src");
}

static void wenmar_auto_video_flip_class_init(WenmarAutoVideoFlipClass* klass) {
    GObjectClass* object = G_OBJECT_CLASS(klass);
    GstElementClass* element = GST_ELEMENT_CLASS(klass);
    object->set_property = set_property;
    object->get_property = get_property;
    g_object_class_override_property(object, PROP_VIDEO_DIRECTION, "video-direction");
    gst_element_class_add_static_pad_template(element, &sink_template);
    gst_element_class_add_static_pad_template(element, &src_template);
    gst_element_class_set_static_metadata(element, "Flips and rotates video", "Filter/Effect/Video",
                                          "A bin around videoflip for the web view's recorder", "Wenmar");
}

static gboolean plugin_init(GstPlugin* plugin) {
    return gst_element_register(plugin, "autovideoflip", GST_RANK_NONE, WENMAR_TYPE_AUTO_VIDEO_FLIP);
}

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, wenmarautovideoflip, "autovideoflip for the web view's recorder",
                  plugin_init, "2.0", "LGPL", "wenmar", "wenmar")
