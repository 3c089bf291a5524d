import numpy as np
import pandas as pd
import pytest

from helpers.eda_trees import ScriptedTree

WORKED_SPLITS = {"": (1.0, "age", 41.5), "`age` <= 41.5": (1.0, "region", "north")}


def names(tree):
    found = [tree.segment_name]
    for child in tree.children:
        found += names(child)
    return found


def test_the_worked_example(scripted):
    root = scripted(WORKED_SPLITS)
    assert names(root) == ["", "`age` <= 41.5", '`age` <= 41.5 and `region` == "north"',
                           '`age` <= 41.5 and `region` != "north"', "`age` > 41.5"]
    first, second = root.children
    assert first.mask.tolist() == (root.x["age"] <= 41.5).tolist()
    assert first.children[0].mask.tolist() == ((root.x["age"] <= 41.5) & (root.x["region"] == "north")).tolist()
    assert (root.split_column, root.split_item) == (0, 41.5)
    assert [child.depth for child in first.children] == [2, 2]
    assert all(child.config is not root.config and child.config["cat_sets"] is root.config["cat_sets"]
               for child in first.children)


def test_codes_are_named_by_their_decoded_value(frame, target, scripted):
    class Encoder:
        def inverse_transform(self, codes):
            return np.array(["east", "north", "south", "west"], dtype=object)[np.asarray(codes)]

    coded = frame.assign(region=frame["region"].map({"east": 0, "north": 1, "south": 2, "west": 3}))
    root = scripted({"": (1.0, "age", 41.5), "`age` <= 41.5": (1.0, "region", 1)}, x=coded, encoders={"region": Encoder()})
    inner = root.children[0].children[0]
    assert inner.segment_name == '`age` <= 41.5 and `region` == "north"'
    assert inner.mask.tolist() == ((coded["age"] <= 41.5) & (coded["region"] == 1)).tolist()
    assert root.config["cat_sets"]["region"] == {"east", "north", "south", "west"}


@pytest.mark.parametrize("encoders", [{}, {"age": None}])
def test_without_an_encoder_for_the_column_the_value_itself_is_named(frame, scripted, encoders):
    coded = frame.assign(region=frame["region"].map({"east": 0, "north": 1, "south": 2, "west": 3}))
    root = scripted({"": (1.0, "region", 1)}, x=coded, encoders=encoders)
    assert names(root)[1:] == ['`region` == 1', '`region` != 1']


def test_value_texts(frame, scripted):
    graded = frame.assign(grade=[3, 4, 5, 3, 4, 5, 3, 3])
    root = scripted({"": (1.0, "grade", 3), "`grade` == 3": (1.0, "age", 30.0)}, x=graded,
                    categorical=["region", "grade"])
    assert names(root)[1:4] == ["`grade` == 3", "`grade` == 3 and `age` <= 30.0", "`grade` == 3 and `age` > 30.0"]


def test_missing_values_go_to_the_unequal_side_and_to_neither_threshold_side(scripted, target):
    x = pd.DataFrame({"age": [20.0, np.nan, 30.0, 40.0], "region": ["a", None, "b", "a"]})
    y = target[:4]
    by_region = scripted({"": (1.0, "region", "a")}, x=x, y=y)
    assert [child.mask.tolist() for child in by_region.children] == [[True, False, False, True],
                                                                      [False, True, True, False]]
    by_age = scripted({"": (1.0, "age", 25.0)}, x=x, y=y)
    assert [child.mask.tolist() for child in by_age.children] == [[True, False, False, False],
                                                                   [False, False, True, True]]


def test_too_few_rows_stop_before_the_split_search(frame, target):
    searched = []

    class Watched(ScriptedTree):
        SPLITS = {"": (1.0, "age", 41.5)}

        def find_best_split(self):
            searched.append(self.segment_name)
            return super().find_best_split()

    root = Watched(x=frame, y=target, min_samples=5, categorical=["region"], continuous=["age"],
                   distance_metric=lambda a, b: (0.5, 0.01))
    # 5 rows at or below 41.5 grow, 3 above stay an unexpanded leaf.
    assert [child.number_of_samples for child in root.children] == [5, 3]
    assert searched == ["", "`age` <= 41.5"]


def test_a_split_found_is_recorded_even_when_no_child_is_made(frame, scripted):
    hopeless = scripted({"": (-np.inf, "age", 30.0)})
    assert hopeless.isleaf() and (hopeless.split_column, hopeless.split_item) == (0, 30.0)
    neither = scripted({"": (1.0, "age", 30.0)}, continuous=["other"], categorical=["region"])
    assert neither.isleaf() and neither.split_column == 0



def test_a_path_of_hundreds_of_splits_grows_and_its_names_read_back():
    # Each category leans its own way, so the tree peels them off one by one: a path of about 300
    # nodes, deeper than Python's recursion reaches when each node grows its children itself.
    from vorq import rule_text
    from vorq._sample_distances import hellinger_distance
    from vorq.eda_decisiontree import VorqEDADecisionTree

    rng = np.random.default_rng(0)
    rows = 3000
    x = pd.DataFrame({"c": rng.choice(np.arange(rows // 10), rows).astype(str)})
    y = (rng.random(rows) < x["c"].astype(int) % 7 / 7).astype(int).to_numpy()
    np.random.seed(13)
    root = VorqEDADecisionTree(x=x, y=y, categorical=["c"], continuous=[], distance_metric=hellinger_distance,
                               min_samples=1)
    deepest = max(node.depth for node in root.pre_order())
    assert deepest > 250
    for name, (mask, _, _) in root.get_segments().items():
        if name != "all":
            assert np.array_equal(rule_text.evaluate(x, name), mask), name


@pytest.mark.parametrize("enabled", [True, False])
@pytest.mark.parametrize("fails", [False, True])
def test_growth_leaves_the_cycle_collector_as_it_found_it(frame, target, enabled, fails):
    import gc

    class Tree(ScriptedTree):
        SPLITS = WORKED_SPLITS

        def calculate_score(self):
            if self.segment_name:
                # The collector stays paused while the nodes below the root are made.
                assert not gc.isenabled()
                if fails:
                    raise RuntimeError("scoring failed")
            return 0.5, 0.01

    was = gc.isenabled()
    try:
        gc.enable() if enabled else gc.disable()
        if fails:
            with pytest.raises(RuntimeError):
                Tree(x=frame, y=target, min_samples=1, categorical=["region"], continuous=["age"])
        else:
            grown = Tree(x=frame, y=target, min_samples=1, categorical=["region"], continuous=["age"])
            assert len(names(grown)) == 5
        assert gc.isenabled() is enabled
    finally:
        gc.enable() if was else gc.disable()
