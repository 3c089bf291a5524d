import numpy as np
import pandas as pd
import pytest

from vorq.datasets.abstract_dataset import DatasetSegment
from vorq.datasets.pandas.base_pandas_dataset import query_eval

ALL, TRAINING, VALIDATION, TESTING = DatasetSegment


def test_query_eval_reads_the_systems_rule_texts():
    frame = pd.DataFrame({"brand": ["acme", "brandy and co", "zeta"], "home owner": [1, 0, 1],
                          "region": ["Scandinavia", "Iberia", "Scandinavia"], "x": [1e-06, 2.0, 3.0]})
    assert query_eval(frame, '`brand` == "brandy and co"').tolist() == [False, True, False]
    assert query_eval(frame, "not `home owner` == 1 and `region` != 'Iberia'").tolist() == [False, False, False]
    assert query_eval(frame, '`region` == "Scandinavia" and `x` > 1e-05').tolist() == [False, False, True]
    assert isinstance(query_eval(frame, "`x` < 2.5"), np.ndarray)
    with pytest.raises(ValueError, match='Unknown operator "=<"'):
        query_eval(frame, "`x` =< 1")
    with pytest.raises(KeyError):
        query_eval(frame, "`y` == 1")


def test_get_eval_caches_one_mask_per_part_and_condition(dataset):
    mask = dataset.get_eval(TRAINING, "`age` > 30")
    assert mask.tolist() == [False, True, True, True] and list(mask.index) == [0, 1, 2, 3]
    assert dataset.get_eval(TRAINING, "`age` > 30") is mask
    assert dataset.get_eval(TRAINING, "`age`  > 30") is not mask
    assert len(dataset._eval_cache[TRAINING]) == 2 and len(dataset._eval_cache[TESTING]) == 0
    with pytest.raises(KeyError):
        dataset.get_eval(1, "`age` > 30")


@pytest.mark.parametrize(
    "condition",
    [
        '`city` == "Paris" and `age` > 30',
        "`age` > 20 and not `home owner` == True and `income` <= 61.5",
        "`income` > 20.0 and `city` != 'Oslo'",
        '`brand` == "brandy and co" and `age` <= 40',
        '`city` == "Paris" or `age` > 50',
    ],
)
@pytest.mark.parametrize("segment", [ALL, TRAINING, VALIDATION, TESTING])
def test_a_rule_is_its_parents_mask_and_its_last_clause(dataset, condition, segment):
    frame = {ALL: dataset._all_data, TRAINING: dataset._x_train, VALIDATION: dataset._x_valid}.get(
        segment, dataset._x_test
    )
    assert dataset.get_eval(segment, condition).tolist() == query_eval(frame, condition).tolist()


def test_a_childs_rule_evaluates_only_its_own_clause(dataset, monkeypatch):
    from vorq import rule_text

    evaluated = []
    evaluate = rule_text.evaluate
    monkeypatch.setattr(rule_text, "evaluate", lambda frame, text: evaluated.append(text) or evaluate(frame, text))
    parent = dataset.get_eval(ALL, "`age` > 20 and `income` <= 61.5")
    assert evaluated == ["`age` > 20", "`income` <= 61.5"]
    assert dataset.get_eval(ALL, "`age` > 20") is not None and len(evaluated) == 2
    for candidate in ("`city` == 'Paris'", "`city` != 'Paris'", "`age` <= 40"):
        dataset.filter_count(f"`age` > 20 and `income` <= 61.5 and {candidate}")
    assert evaluated[2:] == ["`city` == 'Paris'", "`city` != 'Paris'", "`age` <= 40"]
    assert dataset.get_eval(ALL, "`age` > 20 and `income` <= 61.5") is parent


def test_a_long_flat_rule_is_counted_without_deep_calls(dataset):
    rule = " and ".join(["`age` > 20"] * 1_999 + ['`city` == "Paris"'])
    assert dataset.filter_count(rule) == dataset.filter_count('`age` > 20 and `city` == "Paris"')


def test_the_33rd_condition_evicts_the_least_recently_used(dataset):
    first = dataset.get_eval(VALIDATION, "`age` > 0")
    for threshold in range(1, 33):
        dataset.get_eval(VALIDATION, f"`age` > {threshold}")
    assert "`age` > 0" not in dataset._eval_cache[VALIDATION]
    assert dataset.get_eval(VALIDATION, "`age` > 0") is not first


def test_conditions_over_the_target_work_for_all_parts_only(dataset):
    assert dataset.get_eval(ALL, "`label` == 1 and `score` == 1").sum() == 3
    for segment in (TRAINING, VALIDATION, TESTING):
        with pytest.raises(KeyError):
            dataset.get_eval(segment, "`label` == 1")
    with pytest.raises(KeyError):
        dataset.get_segment_data("label", TRAINING, "`label` == 1")


def test_filter_count(dataset):
    assert [dataset.filter_count("", segment) for segment in DatasetSegment] == [9, 4, 3, 2]
    assert dataset.filter_count("") == 9 and not any(len(cache) for cache in dataset._eval_cache.values())
    assert dataset.filter_count('`city` == "Paris"') == 4
    assert dataset.filter_count('`city` == "Paris"', TESTING) == 1
    assert dataset.filter_count("`age` > 100", VALIDATION) == 0
    assert dataset.filter_count('`city` == "New York" or `city` == "Oslo"', ALL) == 4
    with pytest.raises(ValueError):
        dataset.filter_count("`age` >> 1")


def test_feature_access_by_part_keeps_the_selected_labels(dataset):
    assert dataset.feature("age").equals(dataset.feature("age", ""))
    assert list(dataset.feature("age").index) == list(range(9))
    assert dataset.feature("age", '`city` == "Paris"').to_dict() == {0: 25, 3: 58, 5: 47, 8: 25}
    assert dataset.feature_training("brand", "`home owner` == True").to_dict() == {0: "acme", 2: "acme", 3: "zeta"}
    assert dataset.feature_testing("city", "`age` > 30").to_dict() == {0: "Scandinavia"}
    assert dataset.feature_validation("age", "`age` > 100").empty
    assert len(dataset.feature_training("age")) == 4


def test_feature_access_by_an_unknown_name(dataset, make_dataset):
    for accessor in (dataset.feature, dataset.feature_training, dataset.feature_validation, dataset.feature_testing):
        with pytest.raises(ValueError, match="^Unknown feature label$"):
            accessor("label")
    with pytest.raises(ValueError, match="^Unknown feature score$"):
        dataset.get_segment_data("score")
    empty = make_dataset(pd.DataFrame({"a": [1.0]}))
    assert empty.feature_testing("a").empty
    with pytest.raises(ValueError, match="^Unknown feature b$"):
        empty.feature_testing("b")
    # A condition that cannot be evaluated is not reported as an unknown feature.
    with pytest.raises(KeyError):
        dataset.feature_training("age", "`nope` == 1")


def test_memoised_access_returns_the_same_objects(dataset):
    assert dataset.feature_validation("age", "`age` > 20") is dataset.feature_validation("age", "`age` > 20")
    segment = dataset.get_segment_data("label", VALIDATION, "`age` > 20")
    assert segment is dataset.get_segment_data("label", VALIDATION, "`age` > 20")
    assert segment.to_dict() == {1: 0, 2: 1}
    assert dataset.feature_training("age", "`age` > 20") is not dataset.feature_training("age", "`age` > 20")


def test_segment_data_chooses_the_target_or_a_feature_by_part(dataset):
    assert dataset.get_segment_data("label", TRAINING, "`age` > 30").tolist() == [1, 0, 1]
    assert dataset.get_segment_data("label").tolist() == dataset.target.tolist()
    assert dataset.get_segment_data("age", TESTING).tolist() == [61, 25]
    assert dataset.get_segment_data("label", ALL, "`label` == 1").index.tolist() == [1, 3, 4, 6]


def test_metric_calculation_params_renumber_the_selected_validation_rows(dataset, make_dataset):
    features, predictions, target, excluded = dataset.get_metric_calculation_params("`cid` > 5")
    assert list(features.columns) == list(dataset.feature_names) and list(features.index) == [0, 1]
    assert predictions.tolist() == [0, 0] and target.tolist() == [0, 1] and excluded is None
    features, predictions, target, _ = dataset.get_metric_calculation_params()
    assert len(features) == len(predictions) == len(target) == 3
    plain = make_dataset(pd.DataFrame({"a": [1.0]}), x_valid=pd.DataFrame({"a": [1.0, 2.0]}),
                         y_valid=pd.Series([0, 1], name="target"))
    features, predictions, target, excluded = plain.get_metric_calculation_params("`a` > 5")
    assert predictions is None and excluded is None and features.empty and target.empty
