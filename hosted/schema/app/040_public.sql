-- What the launcher shows before anyone signs in.
CREATE FUNCTION public.orvel_public_status() RETURNS jsonb
LANGUAGE sql STABLE SECURITY DEFINER
SET search_path = ''
AS $$
  SELECT jsonb_strip_nulls(jsonb_build_object('maintenance', s.maintenance, 'message', s.message,
                                              'plannedOnlineAt', s.planned_online_at,
                                              'announcementId', s.announcement_id))
  FROM orvel_private.service_status s
  UNION ALL SELECT '{"maintenance": false}'::jsonb
  LIMIT 1
$$;

CREATE FUNCTION public.orvel_launcher_bulletins() RETURNS jsonb
LANGUAGE sql STABLE SECURITY DEFINER
SET search_path = ''
AS $$
  SELECT coalesce(jsonb_agg(b.item ORDER BY b.published_at DESC, b.id), '[]'::jsonb)
  FROM (SELECT jsonb_strip_nulls(jsonb_build_object('id', id, 'kind', kind, 'title', btrim(title),
                                                    'message', message, 'version', version)) AS item,
               published_at, id
        FROM orvel_private.bulletins WHERE NOT withdrawn
        ORDER BY published_at DESC, id LIMIT 30) b
$$;

REVOKE ALL ON FUNCTION public.orvel_public_status(), public.orvel_launcher_bulletins() FROM PUBLIC;
GRANT EXECUTE ON FUNCTION public.orvel_public_status(), public.orvel_launcher_bulletins() TO anon, authenticated;
