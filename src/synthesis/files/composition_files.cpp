#include "composition_files.h"

#include <algorithm>
#include <cctype>

#include "run_log.h"

namespace synthesis {
namespace {

constexpr char base_end[] = "__";
// Far more than two instances in one folder in one second ever need.
constexpr unsigned variants_tried = 1000;

unsigned first_free_variant(const std::filesystem::path& folder, const std::string& base, unsigned from)
{
    unsigned variant = from;
    while (variant < from + variants_tried && base_name_taken(folder, base_name_variant(base, variant)))
        ++variant;
    return variant;
}

}  // namespace

std::string base_name_variant(const std::string& base, unsigned variant)
{
    if (variant <= 1)
        return base;
    const std::string number = "_" + std::to_string(variant);
    if (base.ends_with(base_end))
        return base.substr(0, base.size() - 2) + number + base_end;
    return base + number;
}

bool base_name_taken(const std::filesystem::path& folder, const std::string& base)
{
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string file_name = entry.path().filename().string();
        std::string_view name = file_name;
        if (name.starts_with('.'))
            name.remove_prefix(1);
        if (!name.starts_with(base))
            continue;
        name.remove_prefix(base.size());
        const auto number_end = std::find_if_not(name.begin(), name.end(),
                                                 [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
        if (number_end != name.end() && *number_end == '.')
            return true;
    }
    return false;
}

CompositionFiles::CompositionFiles(std::filesystem::path folder, std::string requested, std::string format,
                                   BaseChoice choice)
    : folder_(std::move(folder)), requested_(std::move(requested)), format_(std::move(format))
{
    if (choice == BaseChoice::first_free)
        variant_ = first_free_variant(folder_, requested_, 1);
    base_ = base_name_variant(requested_, variant_);
    if (base_ != requested_)
        run_log::info("音频文件夹中已有 " + requested_ + " 的文件，本次合成改用 " + base_);
}

std::string CompositionFiles::base() const
{
    std::lock_guard lock(mutex_);
    return base_;
}

std::string CompositionFiles::name(std::optional<std::size_t> piece) const
{
    return piece ? base() + std::to_string(*piece) : base();
}

std::filesystem::path CompositionFiles::path(std::optional<std::size_t> piece) const
{
    return path_under(base(), piece);
}

std::filesystem::path CompositionFiles::path_under(const std::string& base, std::optional<std::size_t> piece) const
{
    return folder_ / ((piece ? base + std::to_string(*piece) : base) + "." + format_);
}

std::error_code CompositionFiles::place(PendingFile& file, std::optional<std::size_t> piece)
{
    std::lock_guard lock(mutex_);
    for (;;) {
        const std::error_code error = file.place(path_under(base_, piece), Placement::keep_existing);
        if (!error) {
            placed_.push_back({piece, base_});
            return {};
        }
        if (error != std::errc::file_exists)
            return error;
        if (const std::error_code moved = move_to_next_free_variant())
            return moved;
    }
}

void CompositionFiles::adopt(std::size_t piece)
{
    std::lock_guard lock(mutex_);
    placed_.push_back({piece, base_});
}

// Another program took one of this composition's names meanwhile: every file placed so far
// follows to a variant where none of them is taken.
std::error_code CompositionFiles::move_to_next_free_variant()
{
    const unsigned last = variant_ + variants_tried;
    while (variant_ < last) {
        variant_ = first_free_variant(folder_, requested_, variant_ + 1);
        const std::string candidate = base_name_variant(requested_, variant_);
        const bool all_moved = std::all_of(placed_.begin(), placed_.end(), [&](Placed& placed) {
            if (rename_keeping_existing(path_under(placed.base, placed.piece), path_under(candidate, placed.piece)))
                return false;
            placed.base = candidate;
            return true;
        });
        if (all_moved) {
            run_log::info("文件名 " + base_ + " 已被其他文件占用，本次合成的文件改用 " + candidate);
            base_ = candidate;
            return {};
        }
    }
    return std::make_error_code(std::errc::file_exists);
}

}  // namespace synthesis
