// `links`: backlinks of a note and broken links, from the index; outgoing
// links of a note, from its file (the index is not opened for those).
//
// A slug for backlinks is not resolved and need not name a note: it is looked
// up, without ".html" and with empty and "." components dropped, as the
// target text links store. Nothing is changed.
#pragma once

#include "args.h"
#include "brenik/error.h"
#include "context.h"

namespace brenik::cli::cmd::links {

Status backlinks(const Context& ctx, const args::LinksBacklinks& a);
Status broken(const Context& ctx, const args::LinksBroken& a);
Status outgoing(const Context& ctx, const args::LinksOutgoing& a);

}  // namespace brenik::cli::cmd::links
