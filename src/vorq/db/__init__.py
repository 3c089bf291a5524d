"""Events and the local database."""
