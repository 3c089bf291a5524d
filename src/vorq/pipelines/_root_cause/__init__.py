"""The root-cause wing: the sides a root-cause tree searches, its segments and the record of what it found."""
