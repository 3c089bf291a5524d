// Nearest points through a ball tree (see neighbours.hpp). Every floating-point step is the one the
// reference takes, in its order: centroids summed point by point, radii and bounds through the square
// root, squared distances summed coordinate by coordinate.
#include "vorq/neighbours.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <thread>

#include "vorq/parallel.hpp"
#include "vorq/portability.hpp"
#include "vorq/ranks.hpp"

namespace vorq {
namespace neighbours {

namespace {

double squared_distance(const double *a, const double *b, std::size_t f) {
    double d = 0.0;
    for (std::size_t j = 0; j < f; ++j) {
        const double t = a[j] - b[j];
        d += t * t;
    }
    return d;
}

// Doubles operated on lane by lane, each lane rounded as a lone double would be: two with SSE2 or NEON, four
// with AVX2.
using TwoLanes = simd::Vector<double, 2>;
using FourLanes = simd::Vector<double, 4>;
// A leaf's copy is padded to whole pairs of registers of the widest lanes, as a leaf's distances are summed;
// the queries of a group whose distances to a leaf are summed together.
constexpr std::size_t kPadding = 2 * sizeof(FourLanes) / sizeof(double);
constexpr std::size_t kQueries = 8;

class BallTree {
public:
    BallTree(const double *points, std::size_t n, std::size_t f, std::size_t leaf_size, Instructions instructions)
        : points_(points), f_(f), order_(n), avx2_(instructions == Instructions::automatic && processor_has_avx2()) {
        // Levels so that leaves hold between leaf_size and 2 * leaf_size points: 1 + floor(log2((n - 1) /
        // leaf_size)), at least 1, counted in integers.
        std::size_t levels = 1;
        while (n > 1 && (leaf_size << levels) <= n - 1) ++levels;
        n_nodes_ = (std::size_t{1} << levels) - 1;
        centroids_.assign(n_nodes_ * f, 0.0);
        radii_.assign(n_nodes_, 0.0);
        starts_.assign(n_nodes_, 0);
        ends_.assign(n_nodes_, 0);
        leaves_.assign(n_nodes_, false);
        for (std::size_t i = 0; i < n; ++i) order_[i] = static_cast<std::int64_t>(i);
        build(0, 0, n);
        lay_out_leaves();
    }

    // The squared distances of a group of up to kQueries queries to the points of every leaf one of them
    // visits, each leaf's summed for the whole group when the first of them reaches it: the group then reads
    // a leaf's points once for all its queries. Queries taken in the tree's order are near one another and
    // visit much the same leaves.
    class Group {
    public:
        explicit Group(const BallTree &tree)
            : tree_(tree), sums_(kQueries * tree.padded_points()), ready_(tree.n_nodes_) {}

        // The group of the queries `queries` (1 to kQueries of them), no leaf summed yet.
        void start(const double *const *queries, std::size_t count) {
            for (std::size_t q = 0; q < kQueries; ++q) queries_[q] = queries[std::min(q, count - 1)];
            std::fill(ready_.begin(), ready_.end(), false);
        }

        // Query `slot`'s squared distances to the points of a leaf, in the leaf's order.
        const double *sums(std::size_t node, std::size_t slot) {
            if (!ready_[node]) {
                tree_.sum_leaf(node, queries_, sums_.data());
                ready_[node] = true;
            }
            return &sums_[slot * tree_.padded_points() + tree_.leaf_offsets_[node] / tree_.f_];
        }

        const double *query(std::size_t slot) const { return queries_[slot]; }

    private:
        const BallTree &tree_;
        const double *queries_[kQueries] = {};
        std::vector<double> sums_;
        std::vector<bool> ready_;
    };

    // The point at a position of the tree's order.
    std::int64_t point_at(std::size_t position) const { return order_[position]; }

    // The k nearest points of the group's query `slot`, nearest first.
    void query(Group &group, std::size_t slot, std::size_t k, double *distances, std::int64_t *indices) const {
        const double *point = group.query(slot);
        std::fill(distances, distances + k, std::numeric_limits<double>::infinity());
        std::fill(indices, indices + k, std::int64_t{0});
        visit(0, point, group, slot, k, distances, indices, bound(0, point));
        sort_together(distances, indices, k);
    }

private:
    const double *row(std::int64_t i) const { return points_ + static_cast<std::size_t>(i) * f_; }

    void build(std::size_t node, std::size_t start, std::size_t end) {
        describe(node, start, end);
        if (2 * node + 1 >= n_nodes_ || end - start < 2) {
            leaves_[node] = true;
            return;
        }
        const std::size_t dim = widest_coordinate(start, end);
        const std::size_t middle = (end - start) / 2;
        const double *points = points_;
        const std::size_t f = f_;
        std::nth_element(order_.begin() + static_cast<std::ptrdiff_t>(start),
                         order_.begin() + static_cast<std::ptrdiff_t>(start + middle),
                         order_.begin() + static_cast<std::ptrdiff_t>(end), [=](std::int64_t a, std::int64_t b) {
                             const double va = points[static_cast<std::size_t>(a) * f + dim];
                             const double vb = points[static_cast<std::size_t>(b) * f + dim];
                             return va == vb ? a < b : va < vb;
                         });
        build(2 * node + 1, start, start + middle);
        build(2 * node + 2, start + middle, end);
    }

    // Each leaf's points copied in its order, coordinate by coordinate: a leaf's values of one coordinate lie
    // side by side, as the distance sums of all its points read them, padded with zeros to whole blocks.
    void lay_out_leaves() {
        leaf_offsets_.assign(n_nodes_, 0);
        std::size_t size = 0;
        for (std::size_t node = 0; node < n_nodes_; ++node) {
            if (!leaves_[node]) continue;
            leaf_offsets_[node] = size;
            size += padded(ends_[node] - starts_[node]) * f_;
        }
        leaf_points_.assign(size, 0.0);
        for (std::size_t node = 0; node < n_nodes_; ++node) {
            if (!leaves_[node]) continue;
            const std::size_t start = starts_[node], count = ends_[node] - start, stride = padded(count);
            double *block = &leaf_points_[leaf_offsets_[node]];
            for (std::size_t i = 0; i < count; ++i) {
                const double *p = row(order_[start + i]);
                for (std::size_t j = 0; j < f_; ++j) block[j * stride + i] = p[j];
            }
        }
    }

    static std::size_t padded(std::size_t count) { return (count + kPadding - 1) / kPadding * kPadding; }

    // The node's centroid and the radius of the ball about it that holds its points.
    void describe(std::size_t node, std::size_t start, std::size_t end) {
        double *centroid = &centroids_[node * f_];
        for (std::size_t i = start; i < end; ++i) {
            const double *p = row(order_[i]);
            for (std::size_t j = 0; j < f_; ++j) centroid[j] += p[j];
        }
        for (std::size_t j = 0; j < f_; ++j) centroid[j] /= static_cast<double>(end - start);
        double radius = 0.0;
        for (std::size_t i = start; i < end; ++i)
            radius = std::fmax(radius, squared_distance(centroid, row(order_[i]), f_));
        radii_[node] = std::sqrt(radius);
        starts_[node] = start;
        ends_[node] = end;
    }

    // The first coordinate of the largest spread over the node's points (0 when every spread is 0).
    std::size_t widest_coordinate(std::size_t start, std::size_t end) const {
        std::size_t widest = 0;
        double widest_spread = 0.0;
        for (std::size_t j = 0; j < f_; ++j) {
            double high = row(order_[start])[j];
            double low = high;
            for (std::size_t i = start + 1; i < end; ++i) {
                const double v = row(order_[i])[j];
                high = std::fmax(high, v);
                low = std::fmin(low, v);
            }
            if (high - low > widest_spread) {
                widest_spread = high - low;
                widest = j;
            }
        }
        return widest;
    }

    // The squared distance from `point` to the nearest place the node's ball could hold a point.
    double bound(std::size_t node, const double *point) const {
        const double to_centre = std::sqrt(squared_distance(point, &centroids_[node * f_], f_));
        // fmax(0, gap) of finite values, without a call.
        const double over = to_centre - radii_[node], gap = over > 0.0 ? over : 0.0;
        return gap * gap;
    }

    void visit(std::size_t node, const double *point, Group &group, std::size_t slot, std::size_t k, double *distances,
               std::int64_t *indices, double lower_bound) const {
        if (lower_bound > distances[0]) return;
        if (leaves_[node]) {
            // The heap drops a point no nearer than its farthest one: eight points at a time are passed over
            // unless one of them is nearer (a leaf's sums are padded to whole blocks of eight).
            static_assert(kPadding % 8 == 0, "a leaf's sums are read eight at a time");
            const double *sums = group.sums(node, slot);
            const std::size_t start = starts_[node], count = ends_[node] - start;
            for (std::size_t b = 0; b < count; b += 8) {
                const auto limit = simd::broadcast<TwoLanes>(distances[0]);
                const auto below =
                    (simd::load<TwoLanes>(sums + b) < limit) | (simd::load<TwoLanes>(sums + b + 2) < limit) |
                    (simd::load<TwoLanes>(sums + b + 4) < limit) | (simd::load<TwoLanes>(sums + b + 6) < limit);
                if (!simd::any(below)) continue;
                for (std::size_t i = b; i < std::min(count, b + 8); ++i)
                    if (sums[i] < distances[0]) push(distances, indices, k, sums[i], order_[start + i]);
            }
            return;
        }
        const std::size_t first = 2 * node + 1, second = first + 1;
        const double first_bound = bound(first, point), second_bound = bound(second, point);
        if (first_bound <= second_bound) {
            visit(first, point, group, slot, k, distances, indices, first_bound);
            visit(second, point, group, slot, k, distances, indices, second_bound);
        } else {
            visit(second, point, group, slot, k, distances, indices, second_bound);
            visit(first, point, group, slot, k, distances, indices, first_bound);
        }
    }

    std::size_t padded_points() const { return leaf_points_.size() / f_; }

    // The squared distances of kQueries queries to the points of a leaf, into `sums` (kQueries rows of
    // padded_points(), the leaf's at its place), with AVX2 where the processor has it and it is not declined.
    void sum_leaf(std::size_t node, const double *const *queries, double *sums) const {
#if defined(VORQ_HAVE_AVX2_PATH)
        if (avx2_) return sum_leaf_avx2(node, queries, sums);
#endif
        sum_leaf_with<TwoLanes>(node, queries, sums);
    }

#if defined(VORQ_HAVE_AVX2_PATH)
    VORQ_TARGET_AVX2 void sum_leaf_avx2(std::size_t node, const double *const *queries, double *sums) const {
        sum_leaf_with<FourLanes>(node, queries, sums);
    }
#endif

    // Each squared distance is summed term by term in coordinate order, as the reference sums it; the sums of
    // four queries and two registers of points at a time run side by side, so that they do not wait on one
    // another and each coordinate of a point, once read, serves four queries.
    template <typename Lanes>
    VORQ_ALWAYS_INLINE void sum_leaf_with(std::size_t node, const double *const *queries, double *sums) const {
        constexpr std::size_t width = sizeof(Lanes) / sizeof(double);
        const std::size_t stride = padded(ends_[node] - starts_[node]), total = padded_points();
        const double *block = &leaf_points_[leaf_offsets_[node]];
        double *out = sums + leaf_offsets_[node] / f_;
        for (std::size_t q = 0; q < kQueries; q += 4) {
            for (std::size_t b = 0; b < stride; b += 2 * width) {
                Lanes s00 = {}, s01 = {}, s10 = {}, s11 = {}, s20 = {}, s21 = {}, s30 = {}, s31 = {};
                for (std::size_t j = 0; j < f_; ++j) {
                    const double *column = block + j * stride + b;
                    const Lanes a = simd::load<Lanes>(column), c = simd::load<Lanes>(column + width);
                    accumulate(queries[q][j], a, c, s00, s01);
                    accumulate(queries[q + 1][j], a, c, s10, s11);
                    accumulate(queries[q + 2][j], a, c, s20, s21);
                    accumulate(queries[q + 3][j], a, c, s30, s31);
                }
                store(out + q * total + b, s00, s01);
                store(out + (q + 1) * total + b, s10, s11);
                store(out + (q + 2) * total + b, s20, s21);
                store(out + (q + 3) * total + b, s30, s31);
            }
        }
    }

    // The sums of one query's distances to two registers of points, grown by one coordinate's terms.
    template <typename Lanes>
    VORQ_ALWAYS_INLINE static void accumulate(double coordinate, const Lanes &a, const Lanes &c, Lanes &sum_a,
                                              Lanes &sum_c) {
        const Lanes query = simd::broadcast<Lanes>(coordinate);
        const Lanes t = query - a, u = query - c;
        sum_a += t * t;
        sum_c += u * u;
    }

    template <typename Lanes>
    VORQ_ALWAYS_INLINE static void store(double *to, const Lanes &first, const Lanes &second) {
        simd::store(to, first);
        simd::store(to + simd::kLanesOf<Lanes>, second);
    }

    // A max-heap of the k nearest so far, the farthest at the root; a point no nearer than it is dropped.
    static void push(double *values, std::int64_t *indices, std::size_t size, double value, std::int64_t index) {
        if (value >= values[0]) return;
        std::size_t at = 0;
        while (true) {
            const std::size_t left = 2 * at + 1, right = left + 1;
            std::size_t next;
            if (left >= size) break;
            if (right >= size) {
                if (values[left] > value)
                    next = left;
                else
                    break;
            } else if (values[left] >= values[right]) {
                if (value < values[left])
                    next = left;
                else
                    break;
            } else {
                if (value < values[right])
                    next = right;
                else
                    break;
            }
            values[at] = values[next];
            indices[at] = indices[next];
            at = next;
        }
        values[at] = value;
        indices[at] = index;
    }

    static void swap_both(double *values, std::int64_t *indices, std::size_t a, std::size_t b) {
        std::swap(values[a], values[b]);
        std::swap(indices[a], indices[b]);
    }

    // The reference's quicksort (median of three, the pivot moved last), which decides the order of equal
    // distances.
    static void sort_together(double *values, std::int64_t *indices, std::size_t size) {
        if (size <= 1) return;
        if (size == 2) {
            if (values[0] > values[1]) swap_both(values, indices, 0, 1);
            return;
        }
        if (size == 3) {
            if (values[0] > values[1]) swap_both(values, indices, 0, 1);
            if (values[1] > values[2]) {
                swap_both(values, indices, 1, 2);
                if (values[0] > values[1]) swap_both(values, indices, 0, 1);
            }
            return;
        }
        const std::size_t middle = size / 2, last = size - 1;
        if (values[0] > values[last]) swap_both(values, indices, 0, last);
        if (values[last] > values[middle]) {
            swap_both(values, indices, last, middle);
            if (values[0] > values[last]) swap_both(values, indices, 0, last);
        }
        const double pivot = values[last];
        std::size_t store = 0;
        for (std::size_t i = 0; i < last; ++i) {
            if (values[i] < pivot) {
                swap_both(values, indices, i, store);
                ++store;
            }
        }
        swap_both(values, indices, store, last);
        if (store > 1) sort_together(values, indices, store);
        if (store + 2 < size) sort_together(values + store + 1, indices + store + 1, size - store - 1);
    }

    const double *points_;
    std::size_t f_;
    std::vector<std::int64_t> order_;
    std::size_t n_nodes_ = 0;
    std::vector<double> centroids_;
    std::vector<double> radii_;
    std::vector<std::size_t> starts_, ends_;
    std::vector<bool> leaves_;
    std::vector<double> leaf_points_;
    std::vector<std::size_t> leaf_offsets_;
    // Whether the distances are summed with AVX2, whose lanes round each sum as the baseline's two do.
    bool avx2_;
};

}  // namespace

std::vector<std::int64_t> ball_tree_neighbours(const double *points, std::size_t n, std::size_t f, std::size_t k,
                                               std::size_t leaf_size, std::size_t threads, Instructions instructions) {
    if (k == 0 || k > n) throw std::invalid_argument("the neighbour count must be between 1 and the point count");
    if (leaf_size == 0) throw std::invalid_argument("the leaf size must be at least 1");
    const BallTree tree(points, n, f, leaf_size, instructions);
    std::vector<std::int64_t> indices(n * k);
    constexpr std::size_t kChunk = 64;
    const std::size_t chunks = (n + kChunk - 1) / kChunk;
    // A query visits most points in many dimensions: about n * f steps each. The queries are taken in the
    // tree's order, groups of neighbours.
    parallel_for(chunks, threads_for_work(threads, chunks, n * n * f / 64), [&](std::size_t chunk) {
        std::vector<double> distances(k);
        BallTree::Group group(tree);
        const double *queries[kQueries];
        for (std::size_t first = chunk * kChunk; first < std::min(n, (chunk + 1) * kChunk); first += kQueries) {
            const std::size_t count = std::min({kQueries, n - first, (chunk + 1) * kChunk - first});
            for (std::size_t q = 0; q < count; ++q)
                queries[q] = points + static_cast<std::size_t>(tree.point_at(first + q)) * f;
            group.start(queries, count);
            for (std::size_t q = 0; q < count; ++q) {
                const auto point = static_cast<std::size_t>(tree.point_at(first + q));
                tree.query(group, q, k, distances.data(), &indices[point * k]);
            }
        }
    });
    return indices;
}

std::vector<double> gather_first_seen(const double *values, std::size_t n, std::size_t f, const std::int64_t *rows,
                                      std::size_t m, const std::int64_t *text, std::size_t n_text,
                                      std::size_t n_codes) {
    std::vector<double> gathered(m * f);
    for (std::size_t i = 0; i < m; ++i) {
        if (rows[i] < 0 || static_cast<std::size_t>(rows[i]) >= n) throw std::invalid_argument("a row is out of range");
        std::copy(values + static_cast<std::size_t>(rows[i]) * f, values + (static_cast<std::size_t>(rows[i]) + 1) * f,
                  gathered.begin() + static_cast<std::ptrdiff_t>(i * f));
    }
    std::vector<double> renumbered(n_codes);
    for (std::size_t c = 0; c < n_text; ++c) {
        if (text[c] < 0 || static_cast<std::size_t>(text[c]) >= f)
            throw std::invalid_argument("a column is out of range");
        const auto column = static_cast<std::size_t>(text[c]);
        std::fill(renumbered.begin(), renumbered.end(), -1.0);
        double next = 0.0;
        for (std::size_t i = 0; i < m; ++i) {
            double &code = gathered[i * f + column];
            if (std::isnan(code)) continue;
            if (!(code >= 0.0 && code < static_cast<double>(n_codes)) || code != std::floor(code))
                throw std::invalid_argument("a code is not a whole number below the code count");
            double &to = renumbered[static_cast<std::size_t>(code)];
            if (to < 0.0) {
                to = next;
                next += 1.0;
            }
            code = to;
        }
    }
    return gathered;
}

namespace {

// np.sum(values, axis=0) of a C-ordered table: one column is contiguous and summed pairwise; wider tables
// are summed row after row.
std::vector<double> column_sums(const double *values, std::size_t m, std::size_t f) {
    if (f == 1) return {ranks::pairwise_sum(values, m)};
    std::vector<double> sums(values, values + f);
    for (std::size_t i = 1; i < m; ++i)
        for (std::size_t j = 0; j < f; ++j) sums[j] += values[i * f + j];
    return sums;
}

double group_consistency(std::vector<double> &points, const std::vector<double> &pred, std::size_t f,
                         std::size_t neighbours, std::size_t first, std::size_t leaf_size, std::size_t threads) {
    const std::size_t m = pred.size();
    standardise(points.data(), m, f);
    const auto lists = ball_tree_neighbours(points.data(), m, f, neighbours, leaf_size, threads);
    std::vector<double> deviations(m), taken(first);
    for (std::size_t i = 0; i < m; ++i) {
        for (std::size_t r = 0; r < first; ++r) taken[r] = pred[static_cast<std::size_t>(lists[i * neighbours + r])];
        deviations[i] = std::fabs(pred[i] - ranks::pairwise_sum(taken.data(), first) / static_cast<double>(first));
    }
    const double value = 1.0 - ranks::pairwise_sum(deviations.data(), m) / static_cast<double>(m);
    return std::nearbyint(value * 100.0) / 100.0;
}

}  // namespace

void scale_down_huge_columns(double *values, std::size_t m, std::size_t f) {
    // Standardising is blind to a power-of-two scale: every sum, square, root and quotient of the scaled
    // column is the scaled value of the original's, exactly. Columns this large would overflow in their
    // sums or squares, so they are brought near 1 first; every other column is left untouched.
    const double huge = std::ldexp(1.0, huge_column_exponent);
    for (std::size_t j = 0; j < f; ++j) {
        double largest = 0.0;
        for (std::size_t i = 0; i < m; ++i) largest = std::max(largest, std::fabs(values[i * f + j]));
        if (!(largest > huge) || !std::isfinite(largest)) continue;
        const double factor = std::ldexp(1.0, -std::ilogb(largest));
        for (std::size_t i = 0; i < m; ++i) values[i * f + j] *= factor;
    }
}

void standardise(double *values, std::size_t m, std::size_t f) {
    scale_down_huge_columns(values, m, f);
    const double count = static_cast<double>(m);
    const double eps = std::numeric_limits<double>::epsilon();
    const std::vector<double> total = column_sums(values, m, f);
    std::vector<double> centred(m * f);
    for (std::size_t i = 0; i < m; ++i)
        for (std::size_t j = 0; j < f; ++j) centred[i * f + j] = values[i * f + j] - total[j] / count;
    const std::vector<double> correction = column_sums(centred.data(), m, f);
    for (double &c : centred) c = c * c;
    std::vector<double> variance = column_sums(centred.data(), m, f);
    std::vector<double> mean(f), scale(f);
    for (std::size_t j = 0; j < f; ++j) {
        variance[j] -= correction[j] * correction[j] / count;
        variance[j] = variance[j] / count;
        mean[j] = (0.0 + total[j]) / count;
        const double bound = count * mean[j] * eps;
        scale[j] = variance[j] <= count * eps * variance[j] + bound * bound ? 1.0 : std::sqrt(variance[j]);
    }
    for (std::size_t i = 0; i < m; ++i)
        for (std::size_t j = 0; j < f; ++j) values[i * f + j] = (values[i * f + j] - mean[j]) / scale[j];
}

namespace {

// One group of one side: the consistency of the group's complete rows among the side's rows, or NaN.
double side_group_consistency(const double *values, const std::int64_t *groups, const double *pred, std::size_t n,
                              std::size_t f, const std::int64_t *rows, std::size_t m, std::int64_t group,
                              const std::int64_t *text, std::size_t n_text, std::size_t n_codes, std::size_t neighbours,
                              std::size_t first, std::size_t leaf_size, std::size_t threads) {
    std::vector<std::int64_t> members;
    for (std::size_t i = 0; i < m; ++i)
        if (groups[rows[i]] == group) members.push_back(rows[i]);
    const std::vector<double> gathered =
        gather_first_seen(values, n, f, members.data(), members.size(), text, n_text, n_codes);
    std::vector<double> points, kept_pred;
    for (std::size_t i = 0; i < members.size(); ++i) {
        const double *row = &gathered[i * f];
        if (!std::all_of(row, row + f, [](double v) { return std::isfinite(v); })) continue;
        points.insert(points.end(), row, row + f);
        kept_pred.push_back(pred[members[i]]);
    }
    if (kept_pred.size() < neighbours) return std::numeric_limits<double>::quiet_NaN();
    return group_consistency(points, kept_pred, f, neighbours, first, leaf_size, threads);
}

}  // namespace

std::vector<double> group_consistencies(const double *values, const std::int64_t *groups, const double *pred,
                                        std::size_t n, std::size_t f, const std::int64_t *rows,
                                        const std::int64_t *offsets, std::size_t n_sides, std::size_t n_groups,
                                        const std::int64_t *text, std::size_t n_text, std::size_t n_codes,
                                        std::size_t neighbours, std::size_t first, std::size_t leaf_size,
                                        std::size_t threads) {
    if (first == 0 || first > neighbours) throw std::invalid_argument("the first entries must be among the neighbours");
    if (offsets[0] != 0) throw std::invalid_argument("the first side must start at the first row");
    for (std::size_t s = 0; s < n_sides; ++s)
        if (offsets[s + 1] < offsets[s]) throw std::invalid_argument("the sides' offsets must not decrease");
    const auto m = static_cast<std::size_t>(offsets[n_sides]);
    for (std::size_t i = 0; i < m; ++i)
        if (rows[i] < 0 || static_cast<std::size_t>(rows[i]) >= n) throw std::invalid_argument("a row is out of range");
    for (std::size_t c = 0; c < n_text; ++c)
        if (text[c] < 0 || static_cast<std::size_t>(text[c]) >= f)
            throw std::invalid_argument("a column is out of range");
    // Every group of every side is a task of its own, the largest sides first so that the last tasks
    // left are short ones. A search of m points costs about m * m * f steps.
    std::vector<std::size_t> sides(n_sides);
    for (std::size_t s = 0; s < n_sides; ++s) sides[s] = s;
    const auto size = [&](std::size_t s) { return static_cast<std::size_t>(offsets[s + 1] - offsets[s]); };
    std::stable_sort(sides.begin(), sides.end(), [&](std::size_t a, std::size_t b) { return size(a) > size(b); });
    std::size_t work = 0;
    for (std::size_t s = 0; s < n_sides; ++s) work += size(s) * size(s) * f / 64;
    const std::size_t tasks = n_sides * n_groups;
    const std::size_t outer = threads_for_work(threads, tasks, work);
    // Threads the tasks leave over are shared out among their searches.
    const std::size_t all = threads == 0 ? std::max<std::size_t>(1, std::thread::hardware_concurrency()) : threads;
    const std::size_t inner = std::max<std::size_t>(1, all / outer);
    std::vector<double> result(tasks);
    parallel_for(tasks, outer, [&](std::size_t task) {
        const std::size_t s = sides[task / n_groups], g = task % n_groups;
        result[s * n_groups + g] =
            side_group_consistency(values, groups, pred, n, f, rows + offsets[s], size(s), static_cast<std::int64_t>(g),
                                   text, n_text, n_codes, neighbours, first, leaf_size, inner);
    });
    return result;
}

}  // namespace neighbours
}  // namespace vorq
