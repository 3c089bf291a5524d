"""The repair wing: bias thresholds, binning, derived datasets, KPI steps, repaired-model steps, nearest neighbours and resampling."""
