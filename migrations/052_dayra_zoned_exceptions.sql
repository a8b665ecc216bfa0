-- The starts a zoned series excluded while it was still expanded in UTC become the starts of the
-- occurrences they removed, now that it repeats in its zone's wall-clock time. SQL cannot expand
-- a series: the calendar's step of code registered for this version does it, in this migration's
-- transaction.
SELECT 1;
