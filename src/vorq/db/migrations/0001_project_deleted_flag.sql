-- Projects stored before the deletion flag had a default carry NULL there: they are not deleted.
UPDATE project SET deleted = FALSE WHERE deleted IS NULL;
