"""The root-cause wing: drift columns and root-cause segments."""
