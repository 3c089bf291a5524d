"""The shipped loan sample (text categories, a text protected attribute) and a real table with a derived
group, each as a bias dataset with its bias parameters, a model that handles its text columns and a
text feature to segment by."""
import numpy as np
import pandas as pd
from sklearn.compose import ColumnTransformer
from sklearn.datasets import load_breast_cancer
from sklearn.ensemble import RandomForestClassifier
from sklearn.pipeline import make_pipeline
from sklearn.preprocessing import OneHotEncoder

import vorq


def model_for(dataset, text_columns):
    """A forest behind a one-hot encoding of the text columns, which it finds by position: the steps fit
    it on plain arrays and predict on feature tables."""
    names = list(dataset.feature_names)
    encoding = ColumnTransformer([("text", OneHotEncoder(handle_unknown="ignore"),
                                   [names.index(name) for name in text_columns])], remainder="passthrough")
    return vorq.Model(model_architecture=make_pipeline(encoding, RandomForestClassifier(n_estimators=30,
                                                                                        random_state=0)))


def loan_case():
    bias_params = vorq.BiasDatasetBuilder.bias_params(
        protected="gender", privileged="male", unprivileged="female", positive_outcome_label=1,
        negative_outcome_label=0)
    text = ["region", "home_ownership", "loan_purpose"]
    dataset = vorq.BiasDatasetBuilder.dataset(
        features=vorq.load_sample("loan_applications"), label="approved", cat_col=text, id_col=["applicant_id"],
        date_col=["application_date"], bias_params=bias_params, train_valid_test_splits=(0.6, 0.2, 0.2),
        register_creation=False)
    return dataset, bias_params, model_for(dataset, text), "region"


def breast_cancer_case():
    table = load_breast_cancer(as_frame=True).frame
    # A group derived from the data: tumours above the median area, and a text band of their texture.
    table["size"] = np.where(table["mean area"] > table["mean area"].median(), "large", "small")
    table["texture band"] = pd.qcut(table["mean texture"], 3, labels=["fine", "medium", "coarse"]).astype(str)
    bias_params = vorq.BiasDatasetBuilder.bias_params(
        protected="size", privileged="small", unprivileged="large", positive_outcome_label=1,
        negative_outcome_label=0)
    dataset = vorq.BiasDatasetBuilder.dataset(
        features=table, label="target", cat_col=["texture band"], bias_params=bias_params, register_creation=False)
    return dataset, bias_params, model_for(dataset, ["texture band"]), "texture band"
