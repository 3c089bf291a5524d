import math

import pytest

import vorq.dataprofile as package
from vorq.dataprofile import DataProfile, DatasetType, FeatureDataProfile, FeatureType
from vorq.dataprofile import dataprofile as module


def test_package_names_and_enumerations():
    assert package.__all__ == ["FeatureDataProfile", "FeatureType", "DataProfile", "DatasetType"]
    assert package.FeatureDataProfile is module.FeatureDataProfile
    assert [(m.name, m.value) for m in FeatureType] == [("Categorical", 1), ("Continuous", 2), ("ID", 3), ("Date", 4)]
    assert [(m.name, m.value) for m in DatasetType] == [("Base", 1), ("Comparison", 2)]
    assert FeatureType.Continuous != 2 and FeatureType.Continuous.value == 2


def test_feature_profile_defaults_and_immutability():
    profile = FeatureDataProfile("age")
    assert (profile.type, profile.distinct_values, profile.missing_values, profile.missing_values_percentage,
            profile.condition) == (FeatureType.Continuous, 0, 0, 0.0, None)
    assert math.isnan(profile.minimum) and math.isnan(profile.maximum)
    with pytest.raises(AttributeError):
        profile.feature = "other"
    with pytest.raises(AttributeError):
        del profile.type
    assert FeatureDataProfile("  padded  ").feature == "  padded  "


@pytest.mark.parametrize("name", ["", "   ", "\t", "\n", "\u2003"])
def test_blank_feature_names_are_refused(name):
    with pytest.raises(ValueError, match="^The feature data profile must have a non-empty feature name$"):
        FeatureDataProfile(name)


def test_feature_profiles_are_keyed_by_feature_and_condition():
    a = FeatureDataProfile("x", FeatureType.Categorical, 3, condition="c")
    b = FeatureDataProfile("x", FeatureType.Date, 9, 1.0, 2.0, 4, 0.5, "c")
    assert a == b and not (a != b) and hash(a) == hash(b) == hash(("x", "c"))
    assert a == ("x", "c") and a != ("x", "c", None) and a != "x" and a != 3 and a != DataProfile("x")
    assert FeatureDataProfile("x") != FeatureDataProfile("x", condition="")
    assert len({a, b, FeatureDataProfile("x")}) == 2


def test_data_profile_refuses_a_second_profile_of_one_key():
    profile = DataProfile("ds")
    first = FeatureDataProfile("x", condition='"g" = 1')
    profile.add_feature_profile(first)
    profile.add_feature_profile(FeatureDataProfile("x", condition='"g" = 2'))
    profile.add_feature_profile(FeatureDataProfile("x", condition=""))
    with pytest.raises(ValueError, match='^A profile for "x" already exists.$'):
        profile.add_feature_profile(FeatureDataProfile("x", FeatureType.ID, 5, condition='"g" = 1'))
    with pytest.raises(ValueError):
        profile.add_feature_profile(first)
    assert len(profile.feature_profiles) == 3


def test_data_profiles_compare_by_fields_and_are_not_hashable():
    one, two = DataProfile("ds", hash="h"), DataProfile("ds", hash="h")
    one.add_feature_profile(FeatureDataProfile("a", distinct_values=1))
    assert two.feature_profiles == []
    two.add_feature_profile(FeatureDataProfile("a", distinct_values=99))
    assert one == two and one.type is DatasetType.Base
    one.add_feature_profile(FeatureDataProfile("b"))
    two.feature_profiles.insert(0, FeatureDataProfile("b"))
    assert one != two
    with pytest.raises(TypeError):
        {one}
    assert "FeatureDataProfile(feature='a'" in repr(one)
