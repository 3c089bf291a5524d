import numpy as np
import pandas as pd
import pytest

from helpers.eda_trees import ScriptedTree
from vorq.eda_decisiontree import VorqEDADecisionTree
from vorq import rule_text
from vorq.eda_decisiontree import _segment_names
from vorq.eda_decisiontree._segment_names import NameCache, SegmentCondition, simplify_conditions

FOUR = {"north", "south", "east", "west"}


@pytest.fixture
def namer(frame, target):
    """A tree over the worked columns, to simplify names with the given categories of region."""
    def make(categories=None):
        config = {"categorical": ["region", "grade"], "continuous": ["age"], "distance_metric": lambda a, b: (0, 1)}
        if categories is not None:
            config["cat_sets"] = {"region": set(categories), "grade": {3, 4, 5}}
        else:
            config["cat_sets"] = {"grade": {3, 4, 5}}
        return ScriptedTree(x=frame, y=target, build=False, **config)

    return make


def one_of(*texts):
    return lambda text: text in texts


@pytest.mark.parametrize("name, categories, expected", [
    ("`age` > 23.0 and `age` <= 41.5", FOUR, "23.0 < `age` <= 41.5"),
    ("`age` <= 41.5 and `age` <= 30", FOUR, "`age` <= 30.0"),
    ('`age` <= 41.5 and `region` == "north"', FOUR, '`age` <= 41.5 and `region` == "north"'),
    ('`region` != "north" and `age` > 23.0', FOUR, '`region` != "north" and `age` > 23.0'),
    ('`region` != "north" and `region` != "south"', FOUR,
     one_of('not `region` in ["north", "south"]', 'not `region` in ["south", "north"]')),
    ('`region` != "north" and `region` != "south" and `region` != "east"', FOUR, '`region` == "west"'),
    ('`region` != "north" and `region` != "south" and `region` != "east"', FOUR | {"centre"},
     one_of('`region` in ["west", "centre"]', '`region` in ["centre", "west"]')),
    ('`region` != "north" and `region` != "south"', None,
     one_of('not `region` in ["north", "south"]', 'not `region` in ["south", "north"]')),
    ("`age` <= 30", FOUR, "`age` <= 30.0"),
    ("`age` <= 41.5", FOUR, "`age` <= 41.5"),
    ('`region` == "north" and `region` != "south"', FOUR, '`region` == "north"'),
    ('`region` != "north" and `region` != "south" and `region` != "east" and `region` != "west"', FOUR, "`region` in []"),
    ('`region` != "north" and `region` != "south"', FOUR | {"centre"},
     one_of('not `region` in ["north", "south"]', 'not `region` in ["south", "north"]')),
    ('`grade` != "3" and `grade` != "4"', FOUR, one_of('not `grade` in ["3", "4"]', 'not `grade` in ["4", "3"]')),
    ("`region` != \"o'hara\" and `region` != \"north\"", None,
     one_of('not `region` in ["o\'hara", "north"]', 'not `region` in ["north", "o\'hara"]')),
    ('`region` == "a and b"', None, '`region` == "a and b"'),
    ('`region` != "say \\"hi\\"" and `region` != "back\\\\slash"', None,
     one_of('not `region` in ["say \\"hi\\"", "back\\\\slash"]', 'not `region` in ["back\\\\slash", "say \\"hi\\""]')),
    ('`home city` == "Paris"', FOUR, ""),
])
def test_simplified_names(namer, name, categories, expected):
    simplified = namer(categories).simplify_segment_name(name)
    assert expected(simplified) if callable(expected) else simplified == expected


@pytest.mark.parametrize("name, error", [
    ('`region` == "a', 'Unsupported text ""a"'),
    ("`region` == north", 'Unsupported text "north"'),
    ('`age` <= "old"', "could not convert"),
    ('home city == "Paris"', 'Unsupported text "city"'),
])
def test_texts_that_are_not_rule_texts_are_refused(namer, name, error):
    with pytest.raises(ValueError, match=error):
        namer(FOUR).simplify_segment_name(name)


def test_structured_conditions_keep_awkward_values_and_labels_apart():
    conditions = [SegmentCondition("home city", "==", 'rock "n" roll and more'), SegmentCondition(7, "<=", 30)]
    assert simplify_conditions(conditions, ["home city"], [7], {}) == \
        '`home city` == "rock \\"n\\" roll and more" and `7` <= 30.0'


def listing(tree, simplify=True):
    return {name: (int(mask.sum()), score, significance)
            for name, (mask, score, significance) in tree.get_segments(simplify).items()}


def test_segments_are_listed_in_pre_order_under_their_names(scripted):
    root = scripted({"": (1.0, "age", 41.5), "`age` <= 41.5": (1.0, "age", 23.0)})
    assert list(listing(root, simplify=False)) == ["all", "`age` <= 41.5", "`age` <= 41.5 and `age` <= 23.0",
                                                   "`age` <= 41.5 and `age` > 23.0", "`age` > 41.5"]
    assert list(listing(root)) == ["all", "`age` <= 41.5", "`age` <= 23.0", "23.0 < `age` <= 41.5", "`age` > 41.5"]


def test_nodes_that_are_not_segments_are_left_out(frame, target):
    def metric(a, b):
        return 0.5, 0.01 if len(b) < len(a) else 0.5

    class Tree(ScriptedTree):
        SPLITS = {"": (1.0, "age", 41.5)}

    root = Tree(x=frame, y=target, min_samples=1, categorical=["region"], continuous=["age"], distance_metric=metric)
    assert list(listing(root)) == ["`age` <= 41.5", "`age` > 41.5"]
    assert Tree(x=frame, y=target, build=False, distance_metric=lambda a, b: (0, 1)).get_segments() == {}


def test_a_name_met_twice_keeps_its_first_place_and_the_last_entry(frame, target):
    # The first child of the second split simplifies to its parent's name.
    distances = iter(np.linspace(0.1, 0.9, 9))

    class Tree(ScriptedTree):
        SPLITS = {"": (1.0, "age", 41.5), "`age` <= 41.5": (1.0, "age", 50.0)}

    root = Tree(x=frame, y=target, min_samples=1, categorical=["region"], continuous=["age"],
                distance_metric=lambda a, b: (next(distances), 0.01))
    segments = listing(root)
    assert list(segments) == ["all", "`age` <= 41.5", "`age` > 41.5"]
    # "age <= 41.5 and age <= 50.0" is the third node scored and replaces the entry of "age <= 41.5".
    assert segments["`age` <= 41.5"][1] == pytest.approx(0.3)


def test_printing_the_tree(scripted, capsys):
    root = scripted({"": (1.0, "region", "north")}, distance_metric=lambda a, b: (0.25, 0.5))
    root.tree_traversal()
    assert capsys.readouterr().out.splitlines() == [
        " Node with split at feature region (north) and 8 samples, with score = 0.25 , significance = 0.5",
        '\t Leaf `region` == "north" with score = 0.25, significance = 0.5 and 4 samples',
        '\t Leaf `region` != "north" with score = 0.25, significance = 0.5 and 4 samples',
    ]


def test_names_from_awkward_values_and_labels_list_distinct_segments(target):
    x = pd.DataFrame({"home city": ['a "and" b', 'a "and" b', "c d", "c d", "e", "e", "e", "e"],
                      7: [1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0]})

    class Tree(ScriptedTree):
        SPLITS = {"": (1.0, "home city", 'a "and" b'), '`home city` != "a \\"and\\" b"': (1.0, 7, 4.0)}

    root = Tree(x=x, y=target, min_samples=1, categorical=["home city"], continuous=[7],
                distance_metric=lambda a, b: (0.5, 0.01))
    assert list(listing(root)) == ["all", '`home city` == "a \\"and\\" b"', '`home city` != "a \\"and\\" b"',
                                   '`home city` != "a \\"and\\" b" and `7` <= 4.0',
                                   '`home city` != "a \\"and\\" b" and `7` > 4.0']


def test_every_segment_name_reads_back_to_its_rows(target):
    x = pd.DataFrame({"home city": ['a "and" b', "it's", "c\\d", "c\\d", "e`f", "e`f", "g", "g"],
                      "age": [1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0]})

    class Tree(ScriptedTree):
        SPLITS = {"": (1.0, "age", 6.5), "`age` <= 6.5": (1.0, "home city", "it's"),
                  '`age` <= 6.5 and `home city` != "it\'s"': (1.0, "home city", "c\\d"),
                  '`age` <= 6.5 and `home city` != "it\'s" and `home city` != "c\\\\d"': (1.0, "age", 2.5)}

    root = Tree(x=x, y=target, min_samples=1, categorical=["home city"], continuous=["age"],
                distance_metric=lambda a, b: (0.5, 0.01))
    for simplify in (False, True):
        segments = root.get_segments(simplify)
        assert len(segments) == 9
        for name, (mask, _, _) in segments.items():
            rows = np.ones(len(x), dtype=bool) if name == "all" else rule_text.evaluate(x, name)
            assert rows.tolist() == mask.tolist(), name
    assert '2.5 < `age` <= 6.5 and not `home city` in ["it\'s", "c\\\\d"]' in segments


TYPED_COLUMNS = {
    "int": [6, 6, 7, 7, 8, 8, 6, 7],
    "float with missing": [6.0, np.nan, 7.0, 7.0, np.nan, 8.0, 6.0, 8.0],
    "int8": np.array([-1, 0, 1, 0, -1, 1, 0, 0], dtype=np.int8),
    "large ids": np.array([0, 2**60, 2**60 + 1, 0, 2**60, 2**60 + 1, 2**60 + 1, 0], dtype=np.int64),
    "bool": [True, False, True, True, False, False, True, False],
    "text with missing": ["x", None, 'q"u', "x", None, "1", 'q"u', "1"],
    "categorical with missing": pd.Categorical(["a", "b", None, "a", "c", "b", None, "c"]),
    "nullable int": pd.array([1, 2, None, 1, 2, 3, None, 3], dtype="Int64"),
}


@pytest.mark.parametrize("kind", TYPED_COLUMNS)
def test_grown_names_read_back_to_their_rows_for_categories_of_every_type(target, kind):
    x = pd.DataFrame({"v": TYPED_COLUMNS[kind], "age": [1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0]})
    root = VorqEDADecisionTree(x=x, y=target, min_samples=1, categorical=["v"], continuous=["age"],
                               distance_metric=lambda a, b: (1.0 - len(b) / len(a), 0.01))
    for simplify in (False, True):
        segments = root.get_segments(simplify)
        assert any("`v`" in name for name in segments)
        for name, (mask, _, _) in segments.items():
            rows = np.ones(len(x), dtype=bool) if name == "all" else rule_text.evaluate(x, name)
            assert rows.tolist() == mask.tolist(), name


@pytest.mark.parametrize("conditions, cat_sets, expected", [
    ([("grade", "==", 6)], {}, "`grade` == 6"),
    ([("flag", "!=", True)], {}, "`flag` != True"),
    ([("grade", "!=", 3), ("grade", "!=", 4)], {"grade": {3, 4, 5}}, "`grade` == 5"),
    ([("grade", "!=", 3), ("grade", "!=", 4), ("grade", "!=", 5)], {"grade": {3, 4, 5, 6}},
     "`grade` == 6"),
    # The texts "3" and "4" are not the categories 3 and 4.
    ([("grade", "!=", "3"), ("grade", "!=", "4")], {"grade": {3, 4, 5}},
     one_of('not `grade` in ["3", "4"]', 'not `grade` in ["4", "3"]')),
    # The rows left hold missing values, which no equality selects.
    ([("grade", "!=", 3), ("grade", "!=", 4)], {"grade": {3, 4, np.nan}}, one_of("not `grade` in [3, 4]")),
    ([("city", "!=", "x"), ("city", "!=", "y")], {"city": {"x", "y", None}}, 'not `city` in ["x", "y"]'),
    ([("id", "<=", 2**60), ("id", ">", 0)], {}, "0.0 < `id` <= 1152921504606846976"),
    ([("id", "<=", 2**60 + 1), ("id", "<=", 2**61)], {}, "`id` <= 1152921504606846977"),
])
@pytest.mark.parametrize("cached", [False, True])
def test_simplified_names_write_each_value_by_its_type(conditions, cat_sets, expected, cached):
    segment = [SegmentCondition(*condition) for condition in conditions]
    # A tree keeps one cache for all its names: the second name reads what the first left in it.
    cache = NameCache() if cached else None
    for _ in range(2 if cached else 1):
        simplified = simplify_conditions(segment, ["grade", "flag", "city"], ["id"], cat_sets, cache)
        assert expected(simplified) if callable(expected) else simplified == expected


# Values a column's categories and a name's excluded values are made of, plain and otherwise.
KINDS_OF_VALUES = [1, 1.0, True, np.int64(1), np.float32(1.0), "1", 0.1, np.float32(0.1), np.float64(0.1), 2**60,
                   float(2**60), np.int64(2**60), np.uint64(2**60 + 1), np.nan, None, pd.NA, pd.Timestamp("2024-01-02"),
                   np.datetime64("2024-01-02"), False, 0, "a", np.str_("a"), (1, 2)]


def test_values_found_by_hash_are_those_the_one_by_one_comparison_finds():
    for held in ([], KINDS_OF_VALUES[:1], KINDS_OF_VALUES[::2], KINDS_OF_VALUES[1::3], KINDS_OF_VALUES):
        found = _segment_names._SameValues(held)
        for value in KINDS_OF_VALUES:
            assert (value in found) == any(_segment_names._same(value, other) for other in held), (value, held)


def test_names_along_paths_with_one_cache_are_the_names_made_anew():
    # A tree's names come node after node: paths that exclude a category more at each step, branch off
    # one another and turn to another column, all read through the tree's one cache.
    cities = ["c%d" % at for at in range(12)] + [None]
    trunk = [SegmentCondition("city", "!=", city) for city in cities[:8]]
    trunk.insert(3, SegmentCondition("grade", "!=", 3))
    trunk.insert(6, SegmentCondition("grade", "!=", 4))
    branch = trunk[:5] + [SegmentCondition("city", "!=", "c11"), SegmentCondition("city", "!=", "c0"),
                          SegmentCondition("city", "==", "c9")]
    paths = [trunk[:k] for k in range(1, len(trunk) + 1)] + [branch[:k] for k in range(4, len(branch) + 1)] + \
        [trunk[:k] for k in range(len(trunk), 0, -2)]
    cat_sets = {"city": set(cities), "grade": {3, 4, 5}}
    cache = NameCache()
    for path in paths:
        assert simplify_conditions(path, ["city", "grade"], [], cat_sets, cache) == \
            simplify_conditions(path, ["city", "grade"], [], cat_sets)
