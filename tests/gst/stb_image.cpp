// The one copy of stb_image the element's tests use to read PNGs back.
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>
