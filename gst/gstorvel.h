// The `orvel` element: interleaved float audio (mono or stereo, any rate) in, the Orvel flower
// out as raw BGRx video of whatever size and frame rate downstream asks for (1280x720 at 30 fps
// when it leaves the choice). Picture n of a stream is stamped at its start + n / fps and shows
// the music around that moment: the shared analysis over the window centred there, the module
// kept at 60 steps a second of running time, its trails, scaled up smoothly. Each element loads
// its own copy of the module, so elements never share an animation.
#pragma once

#include <gst/gst.h>

G_BEGIN_DECLS

#define GST_TYPE_ORVEL (gst_orvel_get_type())
G_DECLARE_FINAL_TYPE(GstOrvel, gst_orvel, GST, ORVEL, GstElement)

// The spectrum scales of the shared mapping, and what a long silence shows, as properties.
#define GST_TYPE_ORVEL_SCALE (gst_orvel_scale_get_type())
GType gst_orvel_scale_get_type(void);
#define GST_TYPE_ORVEL_SILENCE (gst_orvel_silence_get_type())
GType gst_orvel_silence_get_type(void);

G_END_DECLS
