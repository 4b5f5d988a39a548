// Building libavfilter graphs one filter at a time, every option handed over as a value: no text
// from outside (a file name, a colour, a title) is ever parsed as a graph description, so none
// can change what the graph does. Errors name the filter.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "engine/result.h"
#include "host/av_owners.h"

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/dict.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

namespace orvel {

using FilterOptions = std::vector<std::pair<std::string, std::string>>;

// A new filter `filter` in `graph`, initialised with `options` (name, value) as values.
inline Result<AVFilterContext*> AddFilter(AVFilterGraph* graph, const char* filter,
                                          const FilterOptions& options = {}) {
    const AVFilter* type = avfilter_get_by_name(filter);
    if (!type) return Fail(std::string("libavfilter has no filter ") + filter);
    AVFilterContext* context = avfilter_graph_alloc_filter(graph, type, nullptr);
    if (!context) return Fail("out of memory");
    AVDictionary* values = nullptr;
    for (const auto& [name, value] : options) av_dict_set(&values, name.c_str(), value.c_str(), 0);
    const int rc = avfilter_init_dict(context, &values);
    // Whatever is left in `values` is an option the filter does not have: a fault of ours.
    const bool unused = av_dict_count(values) > 0;
    av_dict_free(&values);
    if (rc < 0)
        return Fail(std::string("cannot set up the filter ") + filter + ": " + AvErrorText(rc));
    if (unused) return Fail(std::string("the filter ") + filter + " lacks an option it was given");
    return context;
}

// A chain: each filter's first output into the next one's input `pad` (0 for all but blends).
inline Status Link(AVFilterContext* from, AVFilterContext* to, unsigned pad = 0) {
    if (const int rc = avfilter_link(from, 0, to, pad); rc < 0)
        return Fail(std::string("cannot link the filters ") + from->filter->name + " and " +
                    to->filter->name + ": " + AvErrorText(rc));
    return {};
}

// A buffer source taking frames of this size and format, stamped in `timeBase`.
inline Result<AVFilterContext*> AddSource(AVFilterGraph* graph, int width, int height,
                                          AVPixelFormat format, AVRational timeBase,
                                          AVRational aspect = {1, 1}) {
    if (aspect.num <= 0 || aspect.den <= 0) aspect = {1, 1};
    return AddFilter(
        graph, "buffer",
        FilterOptions{
            {"width", std::to_string(width)},
            {"height", std::to_string(height)},
            {"pix_fmt", av_get_pix_fmt_name(format)},
            {"time_base", std::to_string(timeBase.num) + "/" + std::to_string(timeBase.den)},
            {"pixel_aspect", std::to_string(aspect.num) + "/" + std::to_string(aspect.den)}});
}

// A buffer sink giving frames in `format` only.
inline Result<AVFilterContext*> AddSink(AVFilterGraph* graph, AVFilterContext* from,
                                        AVPixelFormat format) {
    Result<AVFilterContext*> sink = AddFilter(graph, "buffersink");
    if (!sink) return sink;
    if (av_opt_set_bin(*sink, "pix_fmts", reinterpret_cast<const uint8_t*>(&format), sizeof format,
                       AV_OPT_SEARCH_CHILDREN) < 0)
        return Fail("cannot set up the filter buffersink");
    if (Status s = Link(from, *sink); !s) return s.error();
    return sink;
}

}  // namespace orvel
