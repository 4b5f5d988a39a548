/*
 * Each title operation returns the same --title error without reading its arguments, so no layout
 * is made and no filter graph is touched.
 */
#include "host/title.h"

namespace orvel {

Result<std::string> TitleText(const std::string&, const std::string&, const std::string&) {
    return Fail("--title: titles are not built yet");
}

Result<TitleLayout> LayoutTitle(const std::string&, const std::string&, int, int) {
    return Fail("--title: titles are not built yet");
}

Result<AVFilterContext*> AddTitleFilters(AVFilterGraph*, AVFilterContext*, const TitleLayout&) {
    return Fail("--title: titles are not built yet");
}

}  // namespace orvel
