// The one copy of stb_image the host tests use to read PNGs back, and of its writer, for the
// pictures they make themselves.
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>
