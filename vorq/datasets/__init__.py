"""Datasets: the dataset interface, its utilities and the data-frame datasets."""
